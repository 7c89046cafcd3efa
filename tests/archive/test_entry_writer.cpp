// The entry writer on its own: an enciphered entry is read twice (its CRC
// first, for the encryption header, then its data), and a source that differs
// between the two reads must never give an entry whose CRC is wrong.
#include <gtest/gtest.h>

#include "base/plmCrc.h"
#include "streams/plmStreamsMemory.h"
#include "writer/plmEntryWriter.h"

using namespace plm;

namespace {

// A source that shows its first version until it has been read to the end
// once, and its second version (same size) from then on.
class TTwoVersionSource : public TCustomMemoryStream32 {
 public:
  TTwoVersionSource(std::vector<uint8_t> first, std::vector<uint8_t> second)
      : first_(std::move(first)), second_(std::move(second)) {
    SetPointer(first_.data(), static_cast<int64_t>(first_.size()));
  }
  int64_t Read(void* buffer, int64_t count) override {
    if (readOnce_ && memory_ != second_.data()) {
      const int64_t at = position_;
      SetPointer(second_.data(), static_cast<int64_t>(second_.size()));
      position_ = at;
    }
    const int64_t n = TCustomMemoryStream32::Read(buffer, count);
    if (position_ >= size_) readOnce_ = true;
    return n;
  }

 private:
  std::vector<uint8_t> first_, second_;
  bool readOnce_ = false;
};

}  // namespace

TEST(EntryWriter, AnEncipheredSourceThatChangesBetweenItsTwoReadsIsNotWritten) {
  std::vector<uint8_t> a(200000), b(200000);
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<uint8_t>(i * 7);
    b[i] = static_cast<uint8_t>(i * 7 + (i > 150000 ? 1 : 0));
  }
  for (const TCompressMethod method : {cmStore, cmDeflate, cmBz2}) {
    for (const bool steady : {true, false}) {
      SCOPED_TRACE(std::to_string(method) + (steady ? " steady" : " changed"));
      TTwoVersionSource source(a, steady ? a : b);
      TMemoryStream32 out;
      TEntrySettings settings;
      settings.Method = method;
      settings.Password = "pw";
      TEntryRequest request;
      request.StoredName = "data.bin";
      request.Encryption = emZip_V2;
      TEntryResult result;
      const TEntryOutcome outcome =
          TEntryWriter(settings, TEntryHooks{}).WriteFile(source, out, request, result);
      if (steady) {
        EXPECT_EQ(outcome, TEntryOutcome::Written);
        uint32_t acc = CrcInitial;
        UpdateCrc32(a.data(), static_cast<int64_t>(a.size()), acc);
        EXPECT_EQ(result.Central.Crc32, acc ^ CrcInitial);
      } else {
        EXPECT_EQ(outcome, TEntryOutcome::ReadFailed);
        EXPECT_EQ(out.Size(), 0);  // cut back to where the entry began
      }
    }
  }
}

TEST(EntryWriter, AMethodWithoutACodecIsAnOutcomeAndLeavesThePlaceholderHeader) {
  TMemoryStream32 source, out;
  const std::string text = "data";
  source.Write(text.data(), static_cast<int64_t>(text.size()));
  TEntrySettings settings;
  settings.Method = cmFuse;
  TEntryRequest request;
  request.StoredName = "data.txt";
  TEntryResult result;
  EXPECT_EQ(TEntryWriter(settings, TEntryHooks{}).WriteFile(source, out, request, result),
            TEntryOutcome::UnsupportedMethod);
  // The local header and the name stay in the output, unreferenced.
  EXPECT_EQ(out.Size(), 30 + static_cast<int64_t>(request.StoredName.size()));
}
