/*
 * Turns Thunderbird address books and vCard files into contact items. TMyWAB::Start lists the
 * books; Next loads one book at a time into contacts_ and passes its entries through
 * ContactToItem. For vCard text, ParseVCards rebuilds the logical lines, ParseProperty splits a
 * line into name, types and values, and ApplyProperty places these in the contact's slots.
 * ReadAddressBook runs the same parser on the vCard stored with a Thunderbird card, fills the gaps
 * from its other properties and then adds the mailing lists as contacts. An entry without a usable
 * date takes the date of its file.
 */
#include "collection/contacts_source.h"

#include <algorithm>
#include <exception>
#include <map>

#include "collection/app_profiles.h"
#include "collection/mail_header.h"
#include "collection/mail_store.h"
#include "collection/sqlite_db.h"
#include "foundation/categories.h"
#include "foundation/civil_date.h"
#include "foundation/file_helpers.h"
#include "platform/charset.h"
#include "platform/dir_stream.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/xdg.h"

namespace collection {
namespace {

constexpr uint64_t kMaxVCardFileBytes = 16 * 1024 * 1024;
// Also stops the reading of mailing lists, which share the output list with the cards of their
// book.
constexpr size_t kMaxCardsPerBook = 200000;
// The starting folders have depth 0, so files at depth 8 are still read but folders below them are
// not entered.
constexpr int kMaxContactFolderDepth = 8;

// Changes ASCII letters alone and ignores the locale, so bytes of UTF-8 or Windows-1251 text pass
// through intact.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Used for vCard types, which HasType compares exactly and in lower case.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string Trimmed(std::string_view s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return {};
  const size_t b = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(a, b - a + 1));
}

// Appends `part` to `text` with one space between non-empty parts.
void Join(std::string* text, std::string_view part) {
  // Skipping empty parts keeps stray spaces out: "Anna", "" and "Smith" give "Anna Smith".
  const std::string t = Trimmed(part);
  if (t.empty()) return;
  if (!text->empty()) *text += ' ';
  *text += t;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Yields raw bytes, still in the property's charset: "=C3=A9" becomes the two bytes C3 and A9. An
// "=" without two hex digits after it is kept as text. Soft line breaks have already been joined
// by ParseVCards.
std::string DecodeQuotedPrintable(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '=' && i + 2 < in.size() + 0 && Hex(in[i + 1]) >= 0 && Hex(in[i + 2]) >= 0) {
      out += static_cast<char>(Hex(in[i + 1]) * 16 + Hex(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}


// Text of the given charset (or UTF-8, or else as it is) in Windows-1251.
std::string ToInternal(std::string_view text, std::string_view charset) {
  std::string out;
  // A charset named in the property comes first. If it cannot be converted, the bytes are tested
  // as UTF-8, and failing that are taken as they stand.
  if (!charset.empty() && platform::CharsetToCp1251(charset, text, &out)) return out;
  if (!platform::IsAscii(text) && platform::IsValidUtf8(text))
    return platform::Utf8ToCp1251Lossy(text);
  return std::string(text);
}

// Components of a structured value, split at unescaped ";", escapes resolved.
std::vector<std::string> Components(std::string_view value) {
  // Starting with one part means that an empty value still gives one empty component.
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // An escaped character joins the current part, so "Smith\;Co;Sales" gives "Smith;Co" and
    // "Sales". An escaped line break becomes a space, and a lone backslash at the end is kept.
    if (c == '\\' && i + 1 < value.size()) {
      const char n = value[++i];
      parts.back() += (n == 'n' || n == 'N') ? ' ' : n;
    } else if (c == ';') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// One logical vCard line after decoding. ParseVCards reuses a single object for the whole text, so
// ParseProperty has to reset each field.
struct VCardProperty {
  std::string name;                // upper case, without a group
  std::vector<std::string> types;  // lower case
  bool pref = false;
  std::vector<std::string> values;  // components, internal encoding
};

bool HasType(const VCardProperty& p, std::string_view type) {
  return std::find(p.types.begin(), p.types.end(), type) != p.types.end();
}

// For example, "item1.TEL;TYPE=WORK,voice:555" gives the name TEL, the types work and voice, and
// the value 555. A line without a separating colon returns false and leaves the output untouched.
bool ParseProperty(std::string_view line, VCardProperty* out) {
  // The name and parameters end at the first ":" outside a quoted parameter.
  bool quoted = false;
  size_t colon = std::string_view::npos;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (!quoted && line[i] == ':') {
      colon = i;
      break;
    }
  }
  if (colon == std::string_view::npos) return false;
  // The first entry is the property name and the parameters follow, which is why the loop over
  // them starts at 1.
  std::vector<std::string_view> params;
  std::string_view head = line.substr(0, colon);
  for (size_t start = 0;;) {
    const size_t semi = head.find(';', start);
    params.push_back(head.substr(start, semi == std::string_view::npos ? semi : semi - start));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  std::string name = Upper(params.front());
  // Drops a group prefix: "ITEM1.TEL" becomes "TEL".
  if (const size_t dot = name.find('.'); dot != std::string::npos) name = name.substr(dot + 1);
  out->name = name;
  out->types.clear();
  out->pref = false;
  std::string encoding, charset;
  for (size_t i = 1; i < params.size(); ++i) {
    const std::string_view p = params[i];
    const size_t eq = p.find('=');
    const std::string key = Upper(p.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string(p) : std::string(p.substr(eq + 1));
    // Quotes go before the list is split, so a quoted "work,voice" still gives two types.
    value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
    if (eq == std::string_view::npos) {
      // vCard 2.1 names bare types and encodings.
      const std::string upper = Upper(value);
      if (upper == "QUOTED-PRINTABLE" || upper == "BASE64" || upper == "B")
        encoding = upper;
      else
        out->types.push_back(Lower(value));
    } else if (key == "TYPE") {
      for (size_t s = 0;;) {
        const size_t comma = value.find(',', s);
        out->types.push_back(Lower(value.substr(s, comma == std::string::npos ? comma : comma - s)));
        if (comma == std::string::npos) break;
        s = comma + 1;
      }
    } else if (key == "ENCODING") {
      encoding = Upper(value);
    } else if (key == "CHARSET") {
      charset = value;
    } else if (key == "PREF") {
      // The presence of the parameter is enough; its number is not compared.
      out->pref = true;
    }
  }
  // Older cards state the preference as a type, newer ones as a parameter; both end up in one
  // flag.
  if (HasType(*out, "pref")) out->pref = true;
  std::string raw(line.substr(colon + 1));
  // The order matters: the transfer encoding is undone first, then the value is split at
  // semicolons, and the charset conversion comes last, on the separate parts.
  if (encoding == "QUOTED-PRINTABLE") raw = DecodeQuotedPrintable(raw);
  else if (encoding == "BASE64" || encoding == "B") raw = DecodeBase64(raw);
  out->values.clear();
  for (const std::string& part : Components(raw)) out->values.push_back(Trimmed(ToInternal(part, charset)));
  return true;
}

// "20261215T084728Z", "2026-12-15T08:47:28Z" or "2026-12-15": a local date-time.
double VCardDate(std::string_view text) {
  // Dropping the punctuation brings the accepted forms to one layout: "2026-12-15T08:47:28Z"
  // becomes 20261215084728, from which fields are cut by position.
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits += c;
    if (c == '+' || (c == '-' && digits.size() >= 14)) break;
  }
  // Without a full year, month and day there is no date; 0 makes the callers use the file's date.
  if (digits.size() < 8) return 0;
  auto num = [&](size_t pos, size_t n) { return std::stoll(digits.substr(pos, n)); };
  const int64_t y = num(0, 4), mo = num(4, 2), d = num(6, 2);
  int64_t h = 0, mi = 0, s = 0;
  // A date with an incomplete time counts as midnight.
  if (digits.size() >= 14) {
    h = num(8, 2);
    mi = num(10, 2);
    s = num(12, 2);
  }
  // The day is checked against 31 whatever the month. Second 60 is let through, as a leap second
  // can have it.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return 0;
  const int64_t seconds = foundation::DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  return platform::UnixNanosToLocalDateTime(seconds * 1000000000);
}

// Lets callers ask for a component that a short value lacks, such as the country of an address
// with just a street.
std::string Component(const VCardProperty& p, size_t i) {
  return i < p.values.size() ? p.values[i] : std::string();
}

// Writes most values straight into the contact. The name built from N, the UID and the web pages
// go to separate variables, because their final use depends on the whole card and is settled at
// its END line.
void ApplyProperty(const VCardProperty& p, TMyContact* c, std::string* given_family,
                   std::string* uid, bool* email_pref, std::string* home_page,
                   std::string* work_page) {
  auto& s = c->slots;
  if (p.name == "FN") {
    s[TMyContact::kName] = Component(p, 0);
  } else if (p.name == "N") {
    // N holds family, given and additional names in that order, so "Smith;Anna;Maria" is put
    // together as "Anna Maria Smith".
    std::string name;
    Join(&name, Component(p, 1));
    Join(&name, Component(p, 2));
    Join(&name, Component(p, 0));
    *given_family = name;
  } else if (p.name == "EMAIL") {
    // The first address stays unless a later one is marked as preferred; after that, another
    // preferred one does not replace it.
    if (s[TMyContact::kEmail].empty() || (p.pref && !*email_pref)) {
      s[TMyContact::kEmail] = Component(p, 0);
      *email_pref = p.pref;
    }
  } else if (p.name == "ORG") {
    // The first component is the organisation itself; those after it are its units.
    if (s[TMyContact::kCompany].empty()) s[TMyContact::kCompany] = Component(p, 0);
  } else if (p.name == "TEL") {
    // Without this, a fax or pager number would fall through to one of the phone slots.
    if (HasType(p, "fax") || HasType(p, "pager")) return;
    // Mobile is tested before work, so a number typed both work and cell is a mobile one. A number
    // without a known type counts as a home phone.
    const int slot = HasType(p, "cell") || HasType(p, "mobile") ? TMyContact::kMobilePhone
                     : HasType(p, "work")                       ? TMyContact::kBusinessPhone
                                                                : TMyContact::kHomePhone;
    if (s[static_cast<size_t>(slot)].empty()) s[static_cast<size_t>(slot)] = Component(p, 0);
  } else if (p.name == "ADR") {
    std::string address;
    // The parts used are street, city, region and country. The post office box, the extended
    // address and the postal code at 0, 1 and 5 are left out.
    for (size_t i : {size_t{2}, size_t{3}, size_t{4}, size_t{6}}) Join(&address, Component(p, i));
    const int slot = HasType(p, "work") ? TMyContact::kBusinessAddress : TMyContact::kHomeAddress;
    if (s[static_cast<size_t>(slot)].empty()) s[static_cast<size_t>(slot)] = address;
  } else if (p.name == "URL") {
    std::string& page = HasType(p, "work") ? *work_page : *home_page;
    if (page.empty()) page = Component(p, 0);
  } else if (p.name == "UID") {
    *uid = Component(p, 0);
  } else if (p.name == "REV") {
    c->date = VCardDate(Component(p, 0));
  } else if (p.name == "NOTE") {
    // A note may hold unescaped semicolons: every component is its text.
    for (const std::string& v : p.values) Join(&c->note, v);
  }
}

}  // namespace

// First rebuilds the logical lines, then runs through them with a counter of open cards. A card is
// added at its END line, so one that is cut off is dropped.
std::vector<TMyContact> ParseVCards(std::string_view text, std::string_view id_fallback) {
  std::vector<TMyContact> cards;
  // Logical lines: folded lines joined, and vCard 2.1 quoted-printable soft
  // line breaks ("=" at the end of a line) followed.
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // A last line without a line break is still read.
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A line starting with a space or tab continues the one before. Just that one character is
    // removed; further spaces belong to the value.
    if (!lines.empty() && !line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      lines.back().append(line.substr(1));
      continue;
    }
    // An "=" at the end means a continued line only when the parameters name quoted-printable.
    // Otherwise the padding of a base64 value would swallow the line after it.
    if (!lines.empty() && !lines.back().empty() && lines.back().back() == '=' &&
        Upper(lines.back().substr(0, lines.back().find(':'))).find("QUOTED-PRINTABLE") !=
            std::string::npos) {
      lines.back().pop_back();
      lines.back().append(line);
      continue;
    }
    lines.emplace_back(line);
  }
  // The number of cards open at this point. Cards can be nested, and just the outermost one is
  // collected.
  int depth = 0;
  TMyContact card;
  std::string given_family, uid, home_page, work_page;
  bool email_pref = false;
  VCardProperty prop;
  for (const std::string& line : lines) {
    if (cards.size() >= kMaxCardsPerBook) break;
    if (!ParseProperty(line, &prop)) continue;
    if (prop.name == "BEGIN" && Upper(Component(prop, 0)) == "VCARD") {
      // The reset is tied to the outermost BEGIN, so a nested card does not wipe what its parent
      // has gathered.
      if (++depth == 1) {
        card = TMyContact{};
        given_family.clear();
        uid.clear();
        home_page.clear();
        work_page.clear();
        email_pref = false;
      }
      continue;
    }
    if (prop.name == "END" && Upper(Component(prop, 0)) == "VCARD") {
      // An END without a BEGIN is ignored and cannot push the counter below zero.
      if (depth > 0 && --depth == 0) {
        // The formatted name wins; the name built from N is used when FN is absent or empty.
        if (card.slots[TMyContact::kName].empty()) card.slots[TMyContact::kName] = given_family;
        Join(&card.slots[TMyContact::kWebPages], home_page);
        Join(&card.slots[TMyContact::kWebPages], work_page);
        // Without a UID the id is made of the source's name and the card's index: the third card
        // of "~/Contacts/a.vcf" gets the text "V~/Contacts/a.vcf#2", so it changes if earlier
        // cards are added or removed.
        card.slots[TMyContact::kEntryId] =
            HexText("V" + (uid.empty() ? std::string(id_fallback) + "#" + std::to_string(cards.size())
                                       : uid));
        cards.push_back(std::move(card));
      }
      continue;
    }
    // Skips lines outside a card and the properties of nested cards.
    if (depth != 1) continue;
    if (prop.name == "PHOTO" || prop.name == "LOGO" || prop.name == "SOUND" || prop.name == "KEY")
      continue;
    ApplyProperty(prop, &card, &given_family, &uid, &email_pref, &home_page, &work_page);
  }
  return cards;
}

// Contact details with a field of their own in the item go there; web pages, addresses and the
// note are joined into the body so that they can be searched too.
void ContactToItem(const TMyContact& contact, TSpiderFile* item) {
  item->Clear();
  const auto& s = contact.slots;
  item->ContactName = s[TMyContact::kName];
  item->ContactEmail = s[TMyContact::kEmail];
  item->ContactCompany = s[TMyContact::kCompany];
  item->BusinessPhone = s[TMyContact::kBusinessPhone];
  item->HomePhone = s[TMyContact::kHomePhone];
  item->MobilePhone = s[TMyContact::kMobilePhone];
  item->ItemId = s[TMyContact::kEntryId];
  item->Body = s[TMyContact::kWebPages] + " " + s[TMyContact::kUnused] + " " +
               s[TMyContact::kBusinessAddress] + " " + s[TMyContact::kHomeAddress];
  if (!contact.note.empty()) item->Body += " " + contact.note;
  item->Group = foundation::kGroupContacts;
  item->FormatId = foundation::kFormatContacts;
  item->Date = contact.date;
  item->Size = static_cast<int32_t>(item->Body.size());
  item->BodyRead = 1;
}

TMyWAB::TMyWAB(const foundation::TINDXCONF* conf, std::string home)
    : conf_(conf), home_(foundation::IncludeTrailingSlash(home)) {}

void TMyWAB::Log(std::string_view text) const { foundation::LogWrite(conf_->log(), text); }

// Thunderbird books come first, profile by profile, then the vCard files. Sorting makes the order
// independent of how the folders list their entries.
void TMyWAB::CollectBooks() {
  books_.clear();
  for (const std::string& profile : ThunderbirdProfiles(home_, conf_->log())) {
    std::vector<platform::DirEntry> entries;
    if (!platform::ListDir(profile, &entries)) continue;
    std::vector<std::string> names;
    for (const platform::DirEntry& e : entries) {
      if (e.is_dir || e.is_symlink) continue;
      // "abook.sqlite" has 12 characters, the shortest name that holds both the prefix and the
      // ending. "abook-1.sqlite" passes too, while a side file such as "abook.sqlite-wal" does
      // not.
      if (e.name.rfind("abook", 0) == 0 && e.name.size() >= 12 &&
          e.name.compare(e.name.size() - 7, 7, ".sqlite") == 0)
        names.push_back(profile + e.name);
    }
    std::sort(names.begin(), names.end());
    books_.insert(books_.end(), names.begin(), names.end());
  }
  // vCard files, in their folders and subfolders.
  std::vector<std::pair<std::string, int>> dirs = {{platform::XdgDataHome() + "contacts/", 0},
                                                   {home_ + "Contacts/", 0}};
  std::vector<std::string> vcards;
  while (!dirs.empty()) {
    // Copied out of the vector, because the entry is removed next and new ones are added while the
    // copy is in use.
    auto [dir, depth] = dirs.back();
    dirs.pop_back();
    std::vector<platform::DirEntry> entries;
    // Covers the usual case that one of the starting folders does not exist.
    if (!platform::ListDir(dir, &entries)) continue;
    for (const platform::DirEntry& e : entries) {
      // Not following links keeps the walk from running in a circle.
      if (e.is_symlink) continue;
      if (e.is_dir) {
        if (depth < kMaxContactFolderDepth) dirs.emplace_back(dir + e.name + "/", depth + 1);
      } else if (foundation::ExtractFileExtLower(e.name) == ".vcf") {
        vcards.push_back(dir + e.name);
      }
    }
  }
  std::sort(vcards.begin(), vcards.end());
  books_.insert(books_.end(), vcards.begin(), vcards.end());
}

// Gathers the name and value rows of one card at a time into props and turns them into a contact
// in flush. The lists are read last, as they need the addresses collected on the way.
bool TMyWAB::ReadAddressBook(const std::string& path, std::vector<TMyContact>* out) {
  out->clear();
  TempDbCopy copy;
  if (!copy.Make(path, conf_->NewTempFileName() + ".sqlite")) {
    Log("[CONTACTS] Cannot copy the address book " + path);
    return false;
  }
  SqliteDb db(conf_->log());
  if (!db.Open(copy.path())) return false;
  // Taken from the original file, since the copy would have the time of copying.
  const double file_date = platform::UnixNanosToLocalDateTime(platform::GetFileInfo(path).mtime_ns);
  // The order by card is what lets a change of card id mark the end of a card.
  SqliteQuery q(&db, "SELECT card, name, value FROM properties ORDER BY card");
  if (!q.ok()) return false;
  std::string card;
  std::map<std::string, std::string> props;
  std::map<std::string, std::string> emails;  // of each card, for the lists
  auto flush = [&]() {
    // Nothing has been gathered yet when the first row triggers a flush.
    if (card.empty()) return;
    TMyContact c;
    if (auto it = props.find("_vCard"); it != props.end()) {
      std::vector<TMyContact> parsed = ParseVCards(it->second, card);
      // A property holds the card of one person, so the first parsed card is used.
      if (!parsed.empty()) c = std::move(parsed.front());
    }
    auto prop = [&](const char* name) {
      auto it = props.find(name);
      return it == props.end() ? std::string() : Trimmed(platform::Utf8ToCp1251Lossy(it->second));
    };
    // Fills empty slots alone, so values from the stored vCard take precedence over the separate
    // properties.
    auto fill = [&](int slot, const std::string& value) {
      std::string& s = c.slots[static_cast<size_t>(slot)];
      if (s.empty()) s = value;
    };
    std::string name = prop("DisplayName");
    if (name.empty()) {
      Join(&name, prop("FirstName"));
      Join(&name, prop("LastName"));
    }
    fill(TMyContact::kName, name);
    fill(TMyContact::kEmail, prop("PrimaryEmail"));
    fill(TMyContact::kCompany, prop("Company"));
    std::string pages;
    Join(&pages, prop("WebPage2"));
    Join(&pages, prop("WebPage1"));
    fill(TMyContact::kWebPages, pages);
    fill(TMyContact::kBusinessPhone, prop("WorkPhone"));
    fill(TMyContact::kHomePhone, prop("HomePhone"));
    fill(TMyContact::kMobilePhone, prop("CellularNumber"));
    std::string work, home;
    for (const char* f : {"WorkAddress", "WorkCity", "WorkState", "WorkCountry"}) Join(&work, prop(f));
    for (const char* f : {"HomeAddress", "HomeCity", "HomeState", "HomeCountry"}) Join(&home, prop(f));
    fill(TMyContact::kBusinessAddress, work);
    fill(TMyContact::kHomeAddress, home);
    if (c.note.empty()) c.note = prop("Notes");
    // Recorded after the slots are filled, so it is the address the contact really shows.
    emails[card] = c.slots[TMyContact::kEmail];
    // Replaces the id given by ParseVCards. The first letter keeps the kinds apart: "T" for
    // Thunderbird cards, "L" for lists and "V" for vCard files.
    c.slots[TMyContact::kEntryId] = HexText("T" + card);
    // When usable, this time in seconds replaces the date from the vCard. Checking for digits
    // first keeps std::stoll from throwing, and "0" counts as no date.
    const std::string modified = prop("LastModifiedDate");
    if (!modified.empty() && modified.size() < 12 &&
        modified.find_first_not_of("0123456789") == std::string::npos && modified != "0")
      c.date = platform::UnixNanosToLocalDateTime(std::stoll(modified) * 1000000000);
    if (c.date == 0) c.date = file_date;
    out->push_back(std::move(c));
  };
  while (q.Step() && out->size() < kMaxCardsPerBook) {
    std::string row_card = q.Text(0);
    if (row_card != card) {
      flush();
      card = std::move(row_card);
      props.clear();
    }
    props[q.Text(1)] = q.Text(2);
  }
  // The last card has no following row to trigger its flush.
  flush();
  ReadMailingLists(&db, emails, file_date, out);
  return true;
}

void TMyWAB::ReadMailingLists(SqliteDb* db, const std::map<std::string, std::string>& emails,
                              double date, std::vector<TMyContact>* out) {
  // Older address books have no lists.
  SqliteQuery has(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='lists'");
  if (!has.ok() || !has.Step()) return;
  std::map<std::string, std::string> members;  // list uid -> member addresses
  {
    SqliteQuery q(db, "SELECT list, card FROM list_cards");
    while (q.ok() && q.Step()) {
      // Members whose card was not read are passed over, and a card without an address adds
      // nothing.
      const auto it = emails.find(q.Text(1));
      if (it != emails.end()) Join(&members[q.Text(0)], it->second);
    }
  }
  SqliteQuery q(db, "SELECT uid, name, nickName, description FROM lists");
  while (q.ok() && q.Step() && out->size() < kMaxCardsPerBook) {
    TMyContact c;
    c.slots[TMyContact::kName] = Trimmed(platform::Utf8ToCp1251Lossy(q.Text(1)));
    // A list without a name gets no item.
    if (c.slots[TMyContact::kName].empty()) continue;
    Join(&c.note, Trimmed(platform::Utf8ToCp1251Lossy(q.Text(2))));
    Join(&c.note, Trimmed(platform::Utf8ToCp1251Lossy(q.Text(3))));
    // The members' addresses go into the note and so into the item's body, which lets a search for
    // a member find the list.
    Join(&c.note, members[q.Text(0)]);
    c.slots[TMyContact::kEntryId] = HexText("L" + q.Text(0));
    c.date = date;
    out->push_back(std::move(c));
  }
}

bool TMyWAB::LoadBook(size_t index) {
  const std::string& path = books_[index];
  // Cleared before reading, so a book that fails leaves nothing behind and Next goes on to the
  // following one.
  contacts_.clear();
  contact_ = 0;
  if (foundation::ExtractFileExtLower(path) == ".vcf") {
    std::string text;
    if (!platform::ReadFile(path, &text, kMaxVCardFileBytes)) {
      Log("[CONTACTS] Cannot read the vCard file " + path);
      return false;
    }
    const double file_date = platform::UnixNanosToLocalDateTime(platform::GetFileInfo(path).mtime_ns);
    // Cards without a UID take their id from this path. Writing the home folder as "~/" keeps
    // those ids the same when the home folder has another location.
    std::string relative = path.compare(0, home_.size(), home_) == 0 ? "~/" + path.substr(home_.size()) : path;
    contacts_ = ParseVCards(text, relative);
    for (TMyContact& c : contacts_)
      if (c.date == 0) c.date = file_date;
    return true;
  }
  return ReadAddressBook(path, &contacts_);
}

bool TMyWAB::Start(SpiderThread* thread, TSpiderFile* item) {
  Close();
  try {
    CollectBooks();
    if (books_.empty()) {
      Log("[CONTACTS] No address book found (Thunderbird, vCard files)");
      return false;
    }
  } catch (const std::exception& e) {
    Log(std::string("Exception TMyWAB.Start ") + e.what());
    return false;
  }
  return Next(thread, item);
}

// Loops until there is a contact to give, so empty and unreadable books are passed over without
// ending the run.
bool TMyWAB::Next(SpiderThread* thread, TSpiderFile* item) {
  try {
    for (;;) {
      if (contact_ < contacts_.size()) {
        ContactToItem(contacts_[contact_++], item);
        return true;
      }
      if (book_ >= books_.size()) return false;
      // A stop request is looked at before a book is loaded; contacts already in memory are handed
      // out first.
      if (thread != nullptr && thread->MustStop()) return false;
      (void)LoadBook(book_++);
    }
  } catch (const std::exception& e) {
    Log(std::string("Exception TMyWAB.GoNext ") + e.what());
    return false;
  }
}

// The body was filled by ContactToItem when the item was made, so it must not be cleared here.
void TMyWAB::ReadText(SpiderThread*, TSpiderFile* item) { item->BodyRead = 1; }

// Drops the books and contacts and rewinds both positions, which have to go back to 0 together
// with their lists.
void TMyWAB::Close() {
  books_.clear();
  book_ = 0;
  contacts_.clear();
  contact_ = 0;
}

}  // namespace collection
