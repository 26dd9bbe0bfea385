/*
 * Turns an action number and a found item into a program start, a file manager call or a clipboard
 * change. ActionsOfKind and DefaultAction say what a kind offers; ItemActions::Start then calls
 * Run, either directly or on a worker, and Run checks the item, builds the operand and passes it
 * to the Launcher. File names travel as raw bytes through StartBytes, while addresses and mail
 * texts travel as QString. Actions that need a file write it under temp_dir_ first and open it
 * only when the write succeeded.
 */
#include "ui/item_actions.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFileInfo>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include "platform/child_process.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "ui/engine_bridge.h"

namespace ui {
namespace {

// Mail programs take the body in a mailto address: keep it within what they
// accept.
constexpr qsizetype kMaxMailBody = 8000;

// The cast would turn a negative id into a huge index, so callers pass fixed column ids.
QString Cell(const ActionItem& item, int id) {
  return FromName(item.cells[static_cast<size_t>(id)].text);
}

// "[" and "]" of an address cell as "<" and ">".
QString Brackets(QString text) {
  text.replace(u'[', u'<');
  text.replace(u']', u'>');
  return text.trimmed();
}

// The address in a sender cell "Name  [address] ", or the cell when it has none.
QString AddressOf(const QString& cell) {
  // For "Name  [a@b] " open is 6 and close is 10, so mid(7, 3) gives "a@b". Without "[" open is -1
  // and the search for "]" starts at 0, which does no harm because the test below also requires
  // open >= 0. An empty pair "[]" gives an empty string, which PlainAddress refuses.
  const qsizetype open = cell.indexOf(u'[');
  const qsizetype close = cell.indexOf(u']', open + 1);
  if (open >= 0 && close > open) return cell.mid(open + 1, close - open - 1).trimmed();
  return cell.trimmed();
}

// An argument that a program could take for an option is not passed on.
bool SafeOperand(const QString& s) { return !s.isEmpty() && !s.startsWith(u'-'); }

// A bare mail address ("name@host"): the mail program takes an operand that
// is a "mailto:" address, whose "?attach=" or "&bcc=" would change the
// message composed, so anything but a bare address is refused.
bool PlainAddress(const QString& s) {
  // Static, so the pattern is compiled once. Both sides of the single "@" must be non-empty;
  // "a@b?cc=x" fails at "?", and "%" is excluded so that an encoded separator does not pass
  // either.
  static const QRegularExpression kAddress(
      QStringLiteral(R"(^[^\s@?&,;:<>"'/\\()\[\]%=]+@[^\s@?&,;:<>"'/\\()\[\]%=]+$)"));
  return SafeOperand(s) && kAddress.match(s).hasMatch();
}

}  // namespace

bool SystemLauncher::Start(const QString& program, const QStringList& args) {
  // True means only that the process was started; its later exit code is not seen here.
  return QProcess::startDetached(program, args);
}

bool SystemLauncher::ShowItems(const QStringList& uris) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // The method takes the URIs and a startup id; the empty string fills the second argument so that
  // the call has the expected signature.
  call << uris << QString();
  // Blocks the calling thread for up to 3000 ms. An error reply, a timeout included, is not a
  // ReplyMessage, so the result is false and Run falls back to opening the folder.
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
  return reply.type() == QDBusMessage::ReplyMessage;
}

// fromStdString decodes UTF-8, so other bytes are lost on this default route. A launcher that must
// open such names overrides this method, as SystemLauncher does.
bool Launcher::StartBytes(const std::string& program, const std::vector<std::string>& args) {
  QStringList list;
  for (const std::string& a : args) list << QString::fromStdString(a);
  return Start(QString::fromStdString(program), list);
}

bool SystemLauncher::StartBytes(const std::string& program, const std::vector<std::string>& args) {
  return platform::StartDetached(program, args);
}

QString FileUriOf(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : path) {
    // Plain char may be signed; without the cast a byte above 0x7F would be negative and the shift
    // below would index kHex out of range.
    const auto u = static_cast<unsigned char>(c);
    // Unreserved characters and those a path may hold as they are (RFC 3986).
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
        std::string_view("/-._~!$&'()*+,;=:@").find(c) != std::string_view::npos) {
      uri += c;
    } else {
      // The high half of the byte comes first: 0xE9 gives 14 and 9, so "%E9". "%" itself is not in
      // the accepted set and becomes "%25", which keeps the encoding reversible.
      uri += '%';
      uri += kHex[u >> 4];
      uri += kHex[u & 15];
    }
  }
  return QString::fromStdString(uri);
}

void Launcher::CopyPath(const std::string& path) { CopyText(FromName(path)); }

void SystemLauncher::CopyPath(const std::string& path) {
  QClipboard* c = QApplication::clipboard();
  if (c == nullptr) return;
  // Created only after the null test, because setMimeData below takes ownership and nothing else
  // here would delete it.
  auto* data = new QMimeData;
  data->setText(FromName(path));
  // A text/uri-list entry ends with CR LF. The URI is pure ASCII after encoding, so toUtf8 changes
  // nothing in it.
  data->setData(QStringLiteral("text/uri-list"),
                (FileUriOf(path) + QStringLiteral("\r\n")).toUtf8());
  c->setMimeData(data);
}

void SystemLauncher::CopyText(const QString& text) {
  if (QClipboard* c = QApplication::clipboard(); c != nullptr) c->setText(text);
}

// The order of the numbers is the order of the buttons. kActCopyPath is in no list, and an
// unlisted kind gets an empty one.
std::vector<int> ActionsOfKind(int kind, bool attachment) {
  switch (kind) {
    case 1:
    case 3:
    case 4:
    case 5:
      return {kActOpenFile, kActGoFolder, kActSendByMail};
    case 2:
      if (attachment) return {kActMailReply, kActMailOpen, kActMailForward, kActAttachOpen};
      return {kActMailReply, kActMailOpen, kActMailForward};
    case 6:
    case 7:
      return {kActUrlOpen, kActGoSite};
    case 8:
      return {kActContactOpen, kActContactMail};
    case 9:
      // An archive member: its archive is opened, shown in its folder or sent.
      return {kActOpenFile, kActGoFolder, kActSendByMail};
    case 10:
      return {kActOpenFile};
    default:
      return {};
  }
}

int DefaultAction(int kind) {
  switch (kind) {
    case 1:
    case 3:
    case 4:
    case 5:
    case 9:
      return kActOpenFile;
    case 2:
      return kActMailOpen;
    case 6:
    case 7:
      return kActUrlOpen;
    case 8:
      return kActContactOpen;
    default:
      return 0;
  }
}

// Apart from copy_path, the object names are also the component names of the Form1 entries in the
// English table ("Form1.open_file.caption=Open"), so a rename has to be made in both. An unknown
// action gives empty strings, not null pointers.
ActionButtonText ActionText(int action) {
  switch (action) {
    case kActOpenFile:
      return {"open_file", "Открыть", "Open"};
    case kActMailOpen:
      return {"mail_open", "Открыть", "Open"};
    case kActGoFolder:
      return {"go_folder", "Перейти в папку", "Go to folder"};
    case kActMailReply:
      return {"mail_reply", "Ответить", "Reply"};
    case kActMailForward:
      return {"mail_forward", "Переслать", "Forward"};
    case kActSendByMail:
      return {"send_by_mail", "Отправить по почте", "Send By Email"};
    case kActUrlOpen:
      return {"url_open", "Открыть ссылку", "Open Link"};
    case kActGoSite:
      return {"go_site", "Открыть сайт", "Open Site Homepage"};
    case kActAttachOpen:
      return {"mailattachopen", "Открыть вложение", "Open Attachment"};
    case kActContactOpen:
      return {"contactopen", "Открыть", "Open"};
    case kActContactMail:
      return {"contactmail", "Написать письмо", "Send Email"};
    case kActCopyPath:
      return {"copy_path", "Copy Path", "Copy Path"};
    default:
      return {"", "", ""};
  }
}

QString SiteHomepage(const QString& address) {
  QString rest = address;
  const qsizetype scheme = rest.indexOf(QStringLiteral("://"));
  if (scheme >= 0) rest = rest.mid(scheme + 3);
  const qsizetype slash = rest.indexOf(u'/');
  if (slash >= 0) rest = rest.left(slash);
  return QStringLiteral("http://") + rest;
}

QString QuotedMailBody(const ActionItem& item) {
  QString body = QStringLiteral("\n----- Original Message -----\n");
  body += QStringLiteral("From: ") + Brackets(Cell(item, 7)) + u'\n';
  body += QStringLiteral("To: ") + Brackets(Cell(item, 8)) + u'\n';
  body += QStringLiteral("Sent: ") + Cell(item, 6) + u'\n';
  body += QStringLiteral("Subject: ") + Brackets(Cell(item, 1)) + u'\n';
  // Splitting an empty body still gives one empty line, so the quote then ends with a single "> ".
  const QStringList lines = FromInternal(item.view.text).split(u'\n');
  for (const QString& line : lines) {
    body += QStringLiteral("> ") + QString(line).remove(u'\r') + u'\n';
    // Tested after each line, so the body passes the limit by one line at most before the loop
    // stops, and the truncation below trims that rest. The limit counts UTF-16 units, not bytes.
    if (body.size() > kMaxMailBody) break;
  }
  if (body.size() > kMaxMailBody) body.truncate(kMaxMailBody);
  return body;
}

std::string ContactVCard(const ActionItem& item) {
  // "Smith, Ann" becomes "Smith\, Ann". Walking single bytes is sound in UTF-8, since the bytes of
  // a multi-byte character never equal the ASCII characters tested here. A CR is dropped and a
  // line feed becomes a literal "\n", so a value stays on its own line.
  const auto escaped = [](const QString& value) {
    std::string out;
    for (const char c : value.trimmed().toStdString()) {
      if (c == '\\' || c == ',' || c == ';') {
        out += '\\';
        out += c;
      } else if (c == '\n') {
        out += "\\n";
      } else if (c != '\r') {
        out += c;
      }
    }
    return out;
  };
  std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
  const std::string name = escaped(Cell(item, 1));
  // vCard 3.0 requires FN and N, so both are written even for an empty name. The whole name goes
  // into the first of the five parts of N, and the four semicolons leave the others empty.
  card += "FN:" + name + "\r\nN:" + name + ";;;;\r\n";
  // Optional properties: a cell that is empty after trimming adds no line.
  const auto line = [&](const char* property, int id) {
    const std::string value = escaped(Cell(item, id));
    if (!value.empty()) card += std::string(property) + ":" + value + "\r\n";
  };
  line("EMAIL;TYPE=INTERNET", 7);
  line("ORG", 17);
  line("TEL;TYPE=WORK", 18);
  line("TEL;TYPE=HOME", 19);
  line("TEL;TYPE=CELL", 20);
  card += "END:VCARD\r\n";
  return card;
}

std::string ItemActions::FilePathBytes(const ActionItem& item) const {
  return search::ItemInfo(item.view, 1, is_archive_).text;
}

// For display only: opening a file needs FilePathBytes, because the conversion can lose bytes that
// are not UTF-8.
QString ItemActions::FilePath(const ActionItem& item) const {
  return FromName(FilePathBytes(item));
}

bool ItemActions::OpenWith(const QString& target) const {
  if (!SafeOperand(target)) return false;
  return launcher_->Start(QStringLiteral("xdg-open"), {target});
}

// The byte counterpart of OpenWith, with the same refusal of empty operands and leading dashes.
bool ItemActions::OpenPath(const std::string& path) const {
  if (path.empty() || path[0] == '-') return false;
  return launcher_->StartBytes("xdg-open", {path});
}

bool ItemActions::Mail(const QStringList& args) const {
  return launcher_->Start(QStringLiteral("xdg-email"), args);
}

// Without a pool `done` has already run when this returns, and the result is the outcome. With a
// pool true only means that the job was handed over, and the outcome arrives through `done` alone.
bool ItemActions::Start(int action, const ActionItem& item, std::function<void(bool)> done) const {
  if (!pool_ || action == kActCopyPath) {
    const bool ok = Run(action, item);
    if (done) done(ok);
    return ok;
  }
  // The worker has its own copy: the window may change its actions meanwhile.
  pool_([copy = *this, action, item, done = std::move(done)] {
    const bool ok = copy.Run(action, item);
    if (done) done(ok);
  });
  return true;
}

// Action and kind come in independently. The file actions and kActGoSite rely on an empty path or
// address to refuse an unsuitable item; most other cases test the kind themselves.
bool ItemActions::Run(int action, const ActionItem& item) const {
  const int kind = item.view.record.kind;
  switch (action) {
    case kActOpenFile:
      return OpenPath(FilePathBytes(item));
    case kActGoFolder: {
      const std::string path = FilePathBytes(item);
      if (path.empty()) return false;
      if (launcher_->ShowItems({FileUriOf(path)})) return true;
      // The fallback opens the parent: "/home/a.txt" has its last slash at 5 and gives "/home".
      // "/a.txt" has it at 0, where the substring would be empty, so "/" is used.
      const size_t slash = path.rfind('/');
      return OpenPath(slash == std::string::npos || slash == 0 ? std::string("/")
                                                               : path.substr(0, slash));
    }
    case kActSendByMail: {
      const std::string path = FilePathBytes(item);
      if (path.empty() || path[0] == '-') return false;
      return launcher_->StartBytes("xdg-email", {"--attach", path});
    }
    case kActUrlOpen:
      if (kind != 6 && kind != 7) return false;
      return OpenWith(FromInternal(search::ItemInfo(item.view, 2).text));
    case kActGoSite: {
      const QString address = FromInternal(search::ItemInfo(item.view, 2).text);
      if (address.isEmpty() || QFileInfo::exists(address)) return false;
      return OpenWith(SiteHomepage(address));
    }
    case kActMailOpen: {
      if (kind != 2 || temp_dir_.empty()) return false;
      // The name is appended directly, so temp_dir_ must end with a slash. It is fixed, so the
      // next message opened replaces this one.
      const std::string file = temp_dir_ + "cl.eml";
      // The message as it is in its mail folder, opened by the system's mail
      // reader; when it cannot be read there, the message rebuilt from the
      // cells. A header value never ends its line early.
      const search::TItemInfo id = search::ItemInfo(item.view, 4);
      std::string stored;
      // Once the stored message has been read, a failed write or start ends the action; the
      // rebuilt message is used only when reading was impossible.
      if (stored_mail_ != nullptr && !id.text.empty() && stored_mail_->ReadMessage(id.text, &stored))
        return platform::WriteFileAtomic(file, stored) && OpenPath(file);
      const auto header = [](const char* name, QString value) {
        value.replace(u'\r', u' ').replace(u'\n', u' ');
        return std::string(name) + ": " + value.toStdString() + "\r\n";
      };
      std::string eml = header("From", Brackets(Cell(item, 7)));
      eml += header("To", Brackets(Cell(item, 8)));
      eml += header("Subject", Cell(item, 1));
      eml += header("Date", Cell(item, 6));
      // The empty line at the end closes the header block, so further headers have to be added
      // above it.
      eml += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
             "Content-Transfer-Encoding: 8bit\r\n\r\n";
      // The body is held in Windows-1251 and must be converted to match the charset declared
      // above.
      eml += platform::Cp1251ToUtf8(item.view.text);
      if (!platform::WriteFileAtomic(file, eml)) return false;
      return OpenPath(file);
    }
    case kActMailReply: {
      if (kind != 2) return false;
      QStringList args = {QStringLiteral("--subject"), QStringLiteral("Re: ") + Cell(item, 1),
                          QStringLiteral("--body"), QuotedMailBody(item)};
      const QString to = AddressOf(Cell(item, 7));
      // An address that is not plain is left out rather than failing the reply; the mail program
      // then starts without a recipient.
      if (PlainAddress(to)) args << to;
      return Mail(args);
    }
    case kActMailForward:
      if (kind != 2) return false;
      return Mail({QStringLiteral("--subject"), QStringLiteral("Fw: ") + Cell(item, 1),
                   QStringLiteral("--body"), QuotedMailBody(item)});
    case kActContactMail: {
      const QString mail = AddressOf(Cell(item, 7));
      // Here the address is all there is to pass on, so an unusable one ends the action.
      if (kind != 8 || !PlainAddress(mail)) return false;
      return Mail({mail});
    }
    case kActCopyPath: {
      const std::string path = FilePathBytes(item);
      // A path is preferred to an address. Only kinds 6 and 7 fall back to the address; another
      // item without a path copies nothing and gives false.
      if (!path.empty()) {
        launcher_->CopyPath(path);
        return true;
      }
      const QString text =
          kind == 6 || kind == 7 ? FromInternal(search::ItemInfo(item.view, 2).text) : QString();
      if (text.isEmpty()) return false;
      launcher_->CopyText(text);
      return true;
    }
    case kActAttachOpen: {
      // Saved from the message as it is now into a folder of their own (an
      // attachment's name never replaces the program's own runtime files).
      const search::TItemInfo id = search::ItemInfo(item.view, 4);
      if (kind != 2 || stored_mail_ == nullptr || temp_dir_.empty() || id.text.empty() ||
          id.number < 1)
        return false;
      const std::string dir = temp_dir_ + "attachments/";
      std::string path;
      // The folder must exist before the attachment is saved into it; `path` receives the name of
      // the saved file, which is what gets opened.
      if (!platform::MakeDirs(dir) || !stored_mail_->SaveAttachment(id.text, id.number, dir, &path))
        return false;
      return OpenPath(path);
    }
    case kActContactOpen: {
      // The contact as a vCard, opened by the system's address book.
      if (kind != 8 || temp_dir_.empty()) return false;
      const std::string file = temp_dir_ + "contact.vcf";
      return platform::WriteFileAtomic(file, ContactVCard(item)) && OpenPath(file);
    }
    default:
      return false;
  }
}

}  // namespace ui
