// Lists of byte strings with name=value access. The compact XML document hands a start
// tag's attributes to its handlers as one of these ("name=value" per entry); lookups by
// name ignore the case of ASCII letters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/build_variant.h"
#include "platform/exception.h"

namespace TOLVANE_NAMESPACE::compact {

// "List index out of bounds (%d)", "List capacity out of bounds (%d)".
using platform::Exception;
TOLVANE_EXCEPTION(StringListError, Exception);

// Anything a list entry may carry beside its string; an owning list frees it.
class ListObject {
 public:
  virtual ~ListObject() = default;
};

// Abstract base of byte-string lists: indexing, name/value access and the separator.
class Strings {
 public:
  virtual ~Strings() = default;

  virtual int Count() const = 0;
  virtual const std::string& Get(int index) const = 0;
  virtual void Put(int index, std::string_view s) = 0;
  virtual ListObject* Objects(int index) const = 0;
  virtual int AddObject(std::string_view s, ListObject* object) = 0;
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;
  int Add(std::string_view s) { return AddObject(s, nullptr); }
  const std::string& operator[](int index) const { return Get(index); }

  // Reads as '=' until it is set; the first read of an unset separator settles it.
  char NameValueSeparator() const;
  void SetNameValueSeparator(char separator);

  std::string GetName(int index) const;
  std::string GetValueFromIndex(int index) const;
  virtual int IndexOfName(std::string_view name) const;
  std::string GetValue(std::string_view name) const;

 protected:
  virtual int CompareStrings(std::string_view a, std::string_view b) const = 0;

 private:
  mutable bool separator_defined_ = false;
  mutable char name_value_separator_ = '=';
};

class StringList final : public Strings {
 public:
  StringList() = default;
  ~StringList() override;
  StringList(const StringList&) = delete;
  StringList& operator=(const StringList&) = delete;

  int Count() const override { return count_; }
  const std::string& Get(int index) const override {
    CheckIndex(index);
    return items_[index].string;
  }
  void Put(int index, std::string_view s) override;
  ListObject* Objects(int index) const override;
  int AddObject(std::string_view s, ListObject* object) override;
  void Delete(int index) override;
  // Removes every entry and frees the array (and, when owning, the objects).
  void Clear() override;
  int IndexOfName(std::string_view name) const override;

  int Capacity() const { return capacity_; }
  void SetCapacity(int capacity);
  bool CaseSensitive() const { return case_sensitive_; }
  void SetCaseSensitive(bool value) { case_sensitive_ = value; }
  bool OwnsObject() const { return owns_object_; }
  void SetOwnsObject(bool value) { owns_object_ = value; }

  // For refilling a list many times, as the parser does for every start tag: Reset
  // removes the entries but keeps the array and the storage of their strings, and
  // AddSlot appends an entry and returns its (emptied) string to be filled in place.
  void Reset();
  std::string& AddSlot();

 protected:
  int CompareStrings(std::string_view a, std::string_view b) const override;

 private:
  struct Item {
    std::string string;
    ListObject* object = nullptr;
  };

  void CheckIndex(int index) const {
    if (index < 0 || index >= count_) ThrowIndexError(index);
  }
  [[noreturn]] static void ThrowIndexError(int index);
  void Grow();
  void FreeObjects(int from, int to);

  std::unique_ptr<Item[]> items_;
  int count_ = 0;
  int capacity_ = 0;
  bool case_sensitive_ = false;
  bool owns_object_ = false;
};

}  // namespace tolvane::compact
