#pragma once
// The built-in categories: nine source groups, fourteen format ids, the names
// the user sees and the default extension lists. Shared by the configuration,
// the collectors, insertion and search.

#include <cstdint>
#include <span>
#include <string_view>

namespace foundation {

enum SourceGroup : int {
  kGroupDocuments = 1,
  kGroupMail = 2,
  kGroupMusic = 3,
  kGroupVideo = 4,
  kGroupPictures = 5,
  kGroupFavorites = 6,
  kGroupHistory = 7,
  kGroupContacts = 8,
  kGroupArchives = 9,
};
inline constexpr int kSourceGroupCount = 9;

enum FormatId : int {
  kFormatWord = 1,
  kFormatExcel = 2,
  kFormatPlainText = 3,
  kFormatHtml = 4,
  kFormatRtf = 5,
  kFormatLocalMail = 6,  // "Outlook": the local mail stores service
  kFormatMailStore = 7,  // "Outlook Express": .dbx stores
  kFormatHistory = 8,
  kFormatFavorites = 9,
  kFormatReference = 10,  // indexed by name and properties only
  kFormatMusic = 11,
  kFormatContacts = 12,
  kFormatArchive = 13,
  kFormatPdf = 14,
};

struct SourceFormatInfo {
  int group;
  int format_id;
  std::string_view name;
  std::string_view default_exts;  // empty: the format has no extensions
};

// Rows in the order shown to the user within each group. The office packages
// of today (.docx, .odt, .xlsx, .ods, .pptx, .odp) are in the default lists;
// a conf.txt keeps the lists it holds.
inline constexpr SourceFormatInfo kSourceFormats[] = {
    {1, 1, "Word documents", ".doc,.docx,.odt"},
    {1, 2, "Excel documents", ".xls,.xlsx,.ods"},
    {1, 3, "Plain Text documents", ".txt,.pas,.c,.cpp,.h,.php,.pl,.js"},
    {1, 4, "HTML documents", ".htm,.html,.xml"},
    {1, 5, "RTF documents", ".rtf"},
    {1, 10, "Documents (indexed as reference)", ".ppt,.pptx,.odp"},
    {1, 14, "PDF documents", ".pdf"},
    {2, 6, "Outlook", ""},
    {2, 7, "Outlook Express", ""},
    {3, 11, "Music files",
     ".aa,.aac,.acp,.aif,.aifc,.aiff,.au,.cda,.cdda,.m3u,.m4a,.m4b,.mid,.midi,.mp2,.mp3,.mpga,"
     ".pls,.ra,.ram,.rmi,.rmm,.rpm,.sd2,.snd,.wav,.wave,.wax,.wma,"},
    {4, 10, "Video files",
     ".3g2,.3gp,.asf,.asx,.avi,.dif,.dv,.IVF,.m1v,.m2v,.m4e,.mov,.mp2,.mp2v,.mp4,.mpa,.mpe,.mpeg,"
     ".mpg,.mps,.mpv,.mpv2,.qt,.ram,.rv,.wm,.wmp,.wmv,.wmx,.wvx,"},
    {5, 10, "Pictures",
     ".bmp,.cgm,.dib,.gif,.ico,.jfif,.jpe,.jpeg,.jpg,.mac,.pct,.pcx,.pic,.pict,.png,.pnt,.pntg,"
     ".psd,.qti,.qtif,.rf,.rp,.svg,.svgz,.tif,.tiff,.xbm,"},
    {6, 9, "Internet Explorer Favorites", ""},
    {7, 8, "Internet Explorer History", ""},
    {8, 12, "Windows Address Book/Outlook Contacts", ""},
    {9, 13, "Archives",
     ".zip,.gz,.war,.xxe,.z,.zoo,.ace,.arc,.arj,.bh,.cab,.enc,.ha,.jar,.lha,.lzh,.pak,.pk3,.pk_,"
     ".tar,.tgz"},
};

// Extensions that are never indexed, whatever the sources say.
inline constexpr std::string_view kExcludedExts =
    ".tmp,.temp,.log,.pst,.dat,.000,.pf,.xml,.obj,.pdb";

// The row of (group, format id), or null when the group does not list it.
[[nodiscard]] constexpr const SourceFormatInfo* FindSourceFormat(int group, int format_id) {
  for (const SourceFormatInfo& row : kSourceFormats)
    if (row.group == group && row.format_id == format_id) return &row;
  return nullptr;
}

// Groups whose items are files matched by extension.
[[nodiscard]] constexpr bool IsFileGroup(int group) {
  return group == kGroupDocuments || group == kGroupMusic || group == kGroupVideo ||
         group == kGroupPictures || group == kGroupArchives;
}

// The format of a file group whose files are indexed by name only.
[[nodiscard]] constexpr int NameOnlyFormat(int group) {
  switch (group) {
    case kGroupDocuments:
    case kGroupVideo:
    case kGroupPictures:
      return kFormatReference;
    case kGroupMusic:
      return kFormatMusic;
    case kGroupArchives:
      return kFormatArchive;
    default:
      return 0;
  }
}

// What items that are not files show in place of an extension: byte FF and a
// word. Empty for the file groups.
[[nodiscard]] constexpr std::string_view PseudoExtension(int group) {
  switch (group) {
    case kGroupMail:
      return "\xFFmail";
    case kGroupFavorites:
      return "\xFF"
             "fav";
    case kGroupHistory:
      return "\xFFhist";
    case kGroupContacts:
      return "\xFF"
             "contact";
    default:
      return {};
  }
}

// The highest position a body word of an item of this source group can have
// (a position names a block of 100 characters of the body).
[[nodiscard]] constexpr uint16_t GroupPositionCap(int group) {
  switch (group) {
    case 2:
      return 65531;
    case 3:
      return 65530;
    case 8:
      return 65528;
    default:
      return 65534;
  }
}

}  // namespace foundation
