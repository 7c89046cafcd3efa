// The stream over the parts of a set: reads run on across parts without a seam, a read never
// returns bytes of two parts, a part is asked for only when its bytes are needed, and a part that
// cannot be had ends every later read.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "streams/plmStreamsMemory.h"
#include "streams/plmVolumeStream.h"

namespace plm {
namespace {

struct MemoryParts : TVolumeSource {
  std::vector<std::string> Parts;
  std::vector<uint32_t> Asked;
  uint32_t Missing = UINT32_MAX;

  std::unique_ptr<TStream32> OpenPart(uint32_t index) override {
    Asked.push_back(index);
    if (index == Missing) return nullptr;
    auto s = std::make_unique<TMemoryStream32>();
    s->Write(Parts[index].data(), static_cast<int64_t>(Parts[index].size()));
    return s;
  }
};

std::string ReadAll(TVolumeStream& s, int64_t from, size_t count, std::vector<int64_t>* pieces = nullptr) {
  std::string out;
  s.Seek(from, TSeekOrigin::soBeginning);
  while (out.size() < count) {
    char buffer[64];
    const int64_t n = s.Read(buffer, static_cast<int64_t>(std::min(sizeof buffer, count - out.size())));
    if (n <= 0) break;
    if (pieces) pieces->push_back(n);
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

TEST(VolumeStream, ReadsRunAcrossPartsAndStopAtEachPartsEnd) {
  MemoryParts parts;
  parts.Parts = {"abcde", "fgh", "ijklmnop"};
  TVolumeStream s(parts, 3);
  ASSERT_TRUE(s.Open(2));
  EXPECT_EQ(s.GetSize(), TVolumeStream::PositionOf(2, 8));
  std::vector<int64_t> pieces;
  EXPECT_EQ(ReadAll(s, TVolumeStream::PositionOf(0, 3), 10, &pieces), "defghijklm");
  EXPECT_EQ(pieces, (std::vector<int64_t>{2, 3, 5}));
  EXPECT_EQ(parts.Asked, (std::vector<uint32_t>{2, 0, 1, 2}));
  // Positions past a part's end are the next part's, once the sizes are known.
  EXPECT_EQ(s.Normalize(TVolumeStream::PositionOf(0, 9)), std::make_pair(2u, uint64_t{1}));
  EXPECT_EQ(ReadAll(s, TVolumeStream::PositionOf(1, 1), 3), "ghi");
  // Nothing beyond the last part.
  EXPECT_EQ(ReadAll(s, TVolumeStream::PositionOf(2, 8), 4), "");
}

TEST(VolumeStream, APartNotSeenYetIsAskedForOnlyWhenItsBytesAreRead) {
  MemoryParts parts;
  parts.Parts = {"abcde", "fgh", "ij"};
  TVolumeStream s(parts, 3);
  ASSERT_TRUE(s.Open(2));
  EXPECT_FALSE(s.Normalize(TVolumeStream::PositionOf(1, 0)).has_value());
  EXPECT_EQ(ReadAll(s, TVolumeStream::PositionOf(0, 0), 5), "abcde");
  EXPECT_EQ(parts.Asked, (std::vector<uint32_t>{2, 0}));
}

TEST(VolumeStream, APartThatCannotBeHadEndsEveryLaterRead) {
  MemoryParts parts;
  parts.Parts = {"abcde", "fgh", "ij"};
  parts.Missing = 1;
  TVolumeStream s(parts, 3);
  ASSERT_TRUE(s.Open(2));
  EXPECT_EQ(ReadAll(s, TVolumeStream::PositionOf(0, 2), 6), "cde");
  EXPECT_EQ(ReadAll(s, TVolumeStream::PositionOf(2, 0), 2), "");
  EXPECT_FALSE(s.Open(2));
  EXPECT_EQ(parts.Asked, (std::vector<uint32_t>{2, 0, 1}));
}

}  // namespace
}  // namespace plm
