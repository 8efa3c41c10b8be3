/*
 * Tests first_path_inside_another, which takes slash-separated paths and returns one that lies
 * below another listed path, or nothing. Cases cover siblings, names that only share a prefix,
 * chains, a path of 200,000 components, and which path is named when several qualify.
 */
#include "files_manifest/path_nesting.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace files_manifest {
namespace {

// "a/a/.../a" with `components` components.
std::string nested_path(std::size_t components) {
  // 200,000 components give 399,999 characters.
  std::string path = "a";
  for (std::size_t i = 1; i < components; ++i) path += "/a";
  return path;
}

struct NestingCase {
  std::string name;
  std::vector<std::string> paths;
  std::optional<std::string> inside;
};

TEST(PathNestingTest, FindsTheFirstPathThatLiesInsideAnother) {
  const std::string deep = nested_path(200'000);
  // When several paths qualify, the expected answer is the first in byte order: b/c in {x, x/y, b,
  // b/c}, and a/b in the chain a, a/b, a/b/c. Only a slash right after a whole name makes it a
  // folder. So "ab/c" and "a.b/c" are not under "a", and "a b", "a!" and "a.x", which sort between
  // "a" and "a/x", must not hide "a/x".
  const std::vector<NestingCase> cases = {
      {"no paths", {}, std::nullopt},
      {"siblings", {"a/b", "a/c", "b"}, std::nullopt},
      {"a file above another", {"a", "a/b"}, "a/b"},
      {"several levels up", {"a", "a/b/c/d"}, "a/b/c/d"},
      {"a longer name is no folder", {"a", "ab/c", "a.b/c"}, std::nullopt},
      {"names that sort between a folder and its content", {"a", "a b", "a!", "a.x", "a/x"}, "a/x"},
      {"a chain names its second member", {"a", "a/b", "a/b/c"}, "a/b"},
      {"the first in byte order of two", {"x", "x/y", "b", "b/c"}, "b/c"},
      {"only the ancestor of another branch", {"a/b", "a/c/d", "a/c"}, "a/c/d"},
      {"a deep path alone", {deep}, std::nullopt},
      {"a deep path below its top", {"a", deep}, deep},
      {"a deep path beside a longer name", {deep + "b", deep + "/c", deep}, deep + "/c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The views refer into c.paths, which outlives the call.
    const std::vector<std::string_view> views(c.paths.begin(), c.paths.end());
    const auto inside = first_path_inside_another(views);
    if (!c.inside) {
      // *inside is streamed only when the expectation fails, which is exactly when a value is
      // present.
      EXPECT_FALSE(inside.has_value()) << *inside;
    } else {
      ASSERT_TRUE(inside.has_value());
      EXPECT_EQ(*inside, *c.inside);
    }
  }
}

}  // namespace
}  // namespace files_manifest
