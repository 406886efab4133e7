// The tokenizer's stack of open elements: the names back to back in one buffer and the
// offset of each. A deep document then costs its names and four bytes per open element
// instead of a token record with two strings per level; closing keeps the capacity, so a
// warm stack allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/build_variant.h"

namespace TOLVANE_NAMESPACE::xml {

class OpenElementStack {
 public:
  // The offsets are 32-bit: the names of the elements open at one time may together hold
  // this many code units (8 GiB of names).
  static constexpr size_t kMaxNamesLength = UINT32_MAX;

  explicit OpenElementStack(size_t max_names_length = kMaxNamesLength)
      : max_names_length_(max_names_length) {}

  int32_t Count() const { return static_cast<int32_t>(starts_.size()); }
  bool Empty() const { return starts_.empty(); }
  void Clear() {
    names_.clear();
    starts_.clear();
  }

  // False, and nothing pushed, when the open names would pass the limit.
  bool Push(std::u16string_view name) {
    if (name.size() > max_names_length_ - names_.size()) return false;
    starts_.push_back(static_cast<uint32_t>(names_.size()));
    names_.append(name);
    return true;
  }
  // Not on an empty stack.
  void Pop() {
    names_.resize(starts_.back());
    starts_.pop_back();
  }

  // Unchecked: 0 <= index < Count(). The views last until the next Push or Pop.
  std::u16string_view At(int32_t index) const {
    const size_t i = static_cast<size_t>(index);
    const size_t begin = starts_[i];
    const size_t end = i + 1 < starts_.size() ? starts_[i + 1] : names_.size();
    return std::u16string_view(names_.data() + begin, end - begin);
  }
  std::u16string_view Innermost() const {
    return std::u16string_view(names_).substr(starts_.back());
  }

 private:
  std::u16string names_;
  std::vector<uint32_t> starts_;
  size_t max_names_length_;
};

}  // namespace tolvane::xml
