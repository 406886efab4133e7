/*
 * Keeps an ordered, growable array of strings, each with an optional attached object, and reads
 * entries as name and value split at the first separator. The base class builds its name and value
 * access on Get, Count and CompareStrings, while StringList supplies the storage and its own
 * faster name search. Slots at and beyond the entry count hold null objects, and removal and
 * refilling both keep to that. An owning list deletes an object when its entry goes.
 */
#include "compactxml/string_list.h"

#include <cstring>
#include <utility>

#include "platform/format.h"

namespace TOLVANE_NAMESPACE::compact {

namespace {
inline unsigned char FoldAscii(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}
}  // namespace

// Const, yet the first read of an unset separator writes both mutable fields, so even a lookup by
// name may change the object.
char Strings::NameValueSeparator() const {
  if (!separator_defined_) {
    name_value_separator_ = '=';
    separator_defined_ = true;
  }
  return name_value_separator_;
}

void Strings::SetNameValueSeparator(char separator) {
  name_value_separator_ = separator;
  separator_defined_ = true;
}

std::string Strings::GetName(int index) const {
  const std::string& s = Get(index);
  size_t separator = s.find(NameValueSeparator());
  return separator == std::string::npos ? s : s.substr(0, separator);
}

// Only a negative index gives an empty result; one past the end raises in StringList's Get. The
// first separator splits, so "a=b=c" yields "b=c".
std::string Strings::GetValueFromIndex(int index) const {
  if (index < 0) return {};
  const std::string& s = Get(index);
  size_t separator = s.find(NameValueSeparator());
  return separator == std::string::npos ? std::string() : s.substr(separator + 1);
}

int Strings::IndexOfName(std::string_view name) const {
  const char separator = NameValueSeparator();
  for (int i = 0, n = Count(); i < n; ++i) {
    std::string_view entry = Get(i);
    size_t at = entry.find(separator);
    std::string_view entry_name = at == std::string_view::npos ? entry : entry.substr(0, at);
    if (CompareStrings(entry_name, name) == 0) return i;
  }
  return -1;
}

std::string Strings::GetValue(std::string_view name) const {
  int index = IndexOfName(name);
  if (index < 0) return {};
  const std::string& s = Get(index);
  // The value is cut by the length of the name, since CompareStrings gives 0 only for equal
  // lengths. For "id" in "id=7", 3 < 4 yields "7"; "id=" and a bare "id" yield an empty string.
  return name.size() + 1 < s.size() ? s.substr(name.size() + 1) : std::string();
}

StringList::~StringList() { FreeObjects(0, count_); }

void StringList::ThrowIndexError(int index) {
  throw StringListError(platform::Format("List index out of bounds (%d)", index));
}

void StringList::Put(int index, std::string_view s) {
  CheckIndex(index);
  items_[index].string.assign(s);
}

ListObject* StringList::Objects(int index) const {
  CheckIndex(index);
  return items_[index].object;
}

void StringList::Grow() {
  // From empty, the capacity runs 4, 8, 12, 28, 44, 60, 76, 95: small fixed steps first, then a
  // quarter more each time.
  int delta = capacity_ > 64 ? capacity_ / 4 : (capacity_ > 8 ? 16 : 4);
  SetCapacity(capacity_ + delta);
}

void StringList::SetCapacity(int capacity) {
  if (capacity < count_) {
    throw StringListError(platform::Format("List capacity out of bounds (%d)", capacity));
  }
  if (capacity == capacity_) return;
  // The new array is allocated before anything moves, so a failing allocation leaves the list as
  // it was.
  std::unique_ptr<Item[]> items(capacity > 0 ? new Item[capacity] : nullptr);
  for (int i = 0; i < count_; ++i) items[i] = std::move(items_[i]);
  items_ = std::move(items);
  capacity_ = capacity;
}

int StringList::AddObject(std::string_view s, ListObject* object) {
  if (count_ == capacity_) Grow();
  Item& item = items_[count_];
  item.string.assign(s);
  item.object = object;
  // The count rises last: if growing or copying the string raises, no entry is added and the
  // object stays with the caller.
  return count_++;
}

std::string& StringList::AddSlot() {
  if (count_ == capacity_) Grow();
  Item& item = items_[count_++];
  item.string.clear();
  item.object = nullptr;
  return item.string;
}

void StringList::Delete(int index) {
  CheckIndex(index);
  ListObject* object = items_[index].object;
  // The deleted string moves to the end, so its storage stays for a later entry.
  for (int i = index; i + 1 < count_; ++i) std::swap(items_[i], items_[i + 1]);
  --count_;
  // The slot now lies past the end; a pointer left here would outlive its object.
  items_[count_].object = nullptr;
  if (owns_object_) delete object;
}

void StringList::FreeObjects(int from, int to) {
  if (!owns_object_) return;
  for (int i = from; i < to; ++i) {
    delete items_[i].object;
    items_[i].object = nullptr;
  }
}

void StringList::Clear() {
  if (count_ == 0 && capacity_ == 0) return;
  // The array is detached and the counters zeroed before any object is deleted, so a destructor
  // that looks at this list finds it empty.
  std::unique_ptr<Item[]> items = std::move(items_);
  int count = count_;
  count_ = 0;
  capacity_ = 0;
  if (owns_object_) {
    for (int i = 0; i < count; ++i) delete items[i].object;
  }
}

void StringList::Reset() {
  FreeObjects(0, count_);
  // FreeObjects does nothing on a list that does not own its objects, so their pointers are
  // dropped here.
  for (int i = 0; i < count_; ++i) items_[i].object = nullptr;
  count_ = 0;
}

int StringList::CompareStrings(std::string_view a, std::string_view b) const {
  const char separator = NameValueSeparator();
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (!case_sensitive_) {
      x = FoldAscii(x);
      y = FoldAscii(y);
    }
    if (x != y) {
      // The separator sorts before every other byte: "a=1" comes before "a b", although a space
      // has the lower code.
      if (a[i] == separator) return -1;
      if (b[i] == separator) return 1;
      return static_cast<int>(x) - static_cast<int>(y);
    }
  }
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

int StringList::IndexOfName(std::string_view name) const {
  const char separator = NameValueSeparator();
  for (int i = 0; i < count_; ++i) {
    const std::string& entry = items_[i].string;
    // Without a separator the whole entry is the name; with one, the part before it.
    if (entry.size() < name.size()) continue;
    if (entry.size() > name.size() && entry[name.size()] != separator) continue;
    // A separator inside the compared part means the entry's real name is shorter: "a=b=c" has the
    // name "a", so a search for "a=b" must pass it over.
    if (std::memchr(entry.data(), separator, name.size()) != nullptr) continue;
    if (CompareStrings(std::string_view(entry).substr(0, name.size()), name) != 0) continue;
    return i;
  }
  return -1;
}

}  // namespace tolvane::compact
