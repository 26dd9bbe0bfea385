#pragma once
// TMyWAB: the address books. Contacts come from the address books of every
// Thunderbird profile ("abook*.sqlite") and from vCard files (".vcf") in
// ~/.local/share/contacts/ and ~/Contacts/. Each contact becomes one item
// (group 8, format 12); distribution lists yield none.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "collection/spider.h"
#include "foundation/indx_conf.h"

namespace collection {

class SqliteDb;

// One address book entry, eleven slots (slot 5 is never filled).
struct TMyContact {
  enum Slot {
    kName = 0,
    kEmail = 1,
    kCompany = 2,
    kWebPages = 3,
    kUnused = 4,
    kBusinessPhone = 5,
    kBusinessAddress = 6,
    kMobilePhone = 7,
    kHomePhone = 8,
    kHomeAddress = 9,
    kEntryId = 10,
  };
  std::array<std::string, 11> slots;
  // The card's note, or a mailing list's description and members: indexed
  // with the text of the entry.
  std::string note;
  double date = 0;  // last change, local date-time; 0 when unknown
};

// The vCards (2.1, 3.0 or 4.0) of a file's text, in file order: folded
// lines, quoted-printable and base64 values, charsets. `uid_prefix` and the
// card's UID (or its number in the file) make the entry id.
[[nodiscard]] std::vector<TMyContact> ParseVCards(std::string_view text,
                                                  std::string_view id_fallback);

class TMyWAB : public SpiderSource {
 public:
  // `home` with a trailing "/".
  TMyWAB(const foundation::TINDXCONF* conf, std::string home);

  bool Start(SpiderThread* thread, TSpiderFile* item) override;
  bool Next(SpiderThread* thread, TSpiderFile* item) override;
  void ReadText(SpiderThread* thread, TSpiderFile* item) override;
  void Close() override;

  // The contacts of one Thunderbird address book, read from a copy.
  [[nodiscard]] bool ReadAddressBook(const std::string& path, std::vector<TMyContact>* out);
  // The mailing lists of an address book: each an entry under its name, its
  // nickname, description and members' addresses as its text.
  void ReadMailingLists(SqliteDb* db, const std::map<std::string, std::string>& emails,
                        double date, std::vector<TMyContact>* out);

 private:
  void Log(std::string_view text) const;
  void CollectBooks();
  bool LoadBook(size_t index);

  const foundation::TINDXCONF* conf_;
  std::string home_;
  std::vector<std::string> books_;  // address book and vCard files
  size_t book_ = 0;
  std::vector<TMyContact> contacts_;
  size_t contact_ = 0;
};

// Fills the contact fields of an item.
void ContactToItem(const TMyContact& contact, TSpiderFile* item);

}  // namespace collection
