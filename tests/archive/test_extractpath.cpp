#include <gtest/gtest.h>

#include <string>

#include "plmExtractPath.h"

namespace plm {
namespace {

// True when path lies inside dir: it starts with dir and no part of the rest is "..".
bool Inside(const std::string& dir, const std::string& path) {
  if (path.compare(0, dir.size(), dir) != 0) return false;
  const std::string rest = "/" + path.substr(dir.size()) + "/";
  return rest.find("/../") == std::string::npos && rest.find("\\") == std::string::npos;
}

TEST(ExtractPath, HostileNamesLandInsideOrAreRefused) {
  const std::string dir = "/out/";
  struct Case {
    std::string name;
    const char* expected;  // nullptr: refused
  };
  const Case cases[] = {
      {"../x", nullptr},
      {"a/../../x", nullptr},
      {"a/../x", nullptr},
      {"..\\..\\x", nullptr},
      {"a\\..\\x", nullptr},
      {"/etc/x", nullptr},
      {"\\etc\\x", nullptr},
      {"C:..\\x", nullptr},
      {"C:\\x", nullptr},
      {"c:x", nullptr},
      {"..", nullptr},
      {".", nullptr},
      {"", nullptr},
      {std::string("a\0b", 3), nullptr},
      {std::string(256, 'n'), nullptr},                        // longer than a name may be
      {std::string(20, 'd') + "/" + std::string(255, 'n'), "keep"},
      {[] { std::string s; for (int i = 0; i < 20; ++i) s += std::string(250, 'd') + "/"; return s + "x"; }(), nullptr},
      {"a/./b", "/out/a/b"},
      {"./a", "/out/a"},
      {"a//b", "/out/a/b"},
      {"docs\\a.txt", "/out/docs/a.txt"},
      {"...", "/out/..."},
      {"a..b/c", "/out/a..b/c"},
      {"sub/", "/out/sub/"},
      {"d\xc3\xa9j\xc3\xa0/x", "/out/d\xc3\xa9j\xc3\xa0/x"},
  };
  for (const Case& c : cases) {
    std::string out = "stale";
    const bool ok = ExtractOutputPath(dir, c.name, true, out);
    if (c.expected == nullptr) {
      EXPECT_FALSE(ok) << c.name << " -> " << out;
      EXPECT_TRUE(out.empty());
    } else {
      ASSERT_TRUE(ok) << c.name;
      EXPECT_TRUE(Inside(dir, out)) << out;
      if (std::string(c.expected) != "keep") {
        EXPECT_EQ(out, c.expected);
      }
    }
  }
}

TEST(ExtractPath, WithoutStoredFoldersOnlyTheNameIsKept) {
  std::string out;
  ASSERT_TRUE(ExtractOutputPath("/out/", "docs/sub/a.txt", false, out));
  EXPECT_EQ(out, "/out/a.txt");
  ASSERT_TRUE(ExtractOutputPath("/out", "docs/sub/", false, out));  // a folder entry: the folder itself
  EXPECT_EQ(out, "/out/");
  EXPECT_FALSE(ExtractOutputPath("/out/", "../a.txt", false, out));  // hostile names stay refused
}

}  // namespace
}  // namespace plm
