/*
 * Builds the user's mail, address book, bookmark and history sources on one home folder, and gives
 * both mail sources the same message parser when a converter program is configured.
 */
#include "collection/default_sources.h"

#include "collection/browser_sources.h"
#include "collection/contacts_source.h"
#include "collection/flash_mail.h"
#include "collection/mail_converter.h"
#include "collection/mail_source.h"
#include "platform/files.h"

namespace collection {

SpiderSources DefaultSpiderSources(const foundation::TINDXCONF* conf) {
  const std::string home = platform::HomeFolder();
  // Messages are parsed by the converter program; without it they are
  // indexed by their header fields.
  MailParseFn parse;
  SpiderSources sources;
  if (!conf->converter_program().empty()) {
    ConverterSettings settings;
    settings.program = conf->converter_program();
    auto client = std::make_shared<ConverterClient>(conf->log(), settings);
    parse = MakeConverterMailParser(client, conf->log());
    // The lambda shares ownership of the client, so the client still exists when it is shut down.
    sources.release_helpers = [client] { client->Shutdown(); };
  }
  sources.mail = std::make_unique<TMail>(conf, home, parse);
  // The source above took a copy of parse; only this last use may move it.
  sources.mail_changes = std::make_unique<TFlashMail>(conf, home, std::move(parse));
  sources.contacts = std::make_unique<TMyWAB>(conf, home);
  sources.favorites = std::make_unique<TBookmarks>(conf, home);
  sources.history = std::make_unique<THistory>(conf, home);
  return sources;
}

}  // namespace collection
