/*
 * Folds the text into letters, digits and single underscores, then appends the index: "a, b" with
 * 3 gives "a_b_3". The 48 limit counts underscores too.
 */
#include "support/case_names.h"

namespace mv::test {

std::string case_name(std::string_view text, std::size_t index) {
  std::string name;
  for (char c : text) {
    if (name.size() >= 48) break;
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  if (!name.empty() && name.back() != '_') name += '_';
  return name + std::to_string(index);
}

}  // namespace mv::test
