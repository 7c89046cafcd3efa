// TZip: the ZIP writer component. The update run is TCompressClass's; this
// class supplies the ZIP format's part of it (entry information in central
// header images, the old archive's directory, the central directory and end
// records).
#pragma once

#include "plmCompress.h"

namespace plm {

class TZip : public TCompressClass {
public:
  TZip() = default;

  // The writer always writes ZIP: any value keeps atZip; a name without
  // extension gets DefaultExt.
  void SetArcType(TArcType value) override;

protected:
  TEntryInfo GetEntryInfo(TCompressHeaderObj& list, int index) override;
  void SetEntryInfo(std::vector<uint8_t>& block, const TEntryInfo& info) override;
  bool ReadArchiveHeaders(TStream32& in, TCompressHeaderObj& list) override;
  void WriteCentralDirectory(TStream32& out, TCompressHeaderObj& list) override;
  void WriteEmptyEnding(TStream32& out) override;
};

}  // namespace plm
