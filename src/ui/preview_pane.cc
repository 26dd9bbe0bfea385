/*
 * Builds the preview pane and fills it from a worker thread, so that one item's header, action
 * buttons and body text or picture are shown at a time. ShowFullDoc starts a TShowDocThread, whose
 * results come in through DocToShow_First, then ApplyBatch or ShowPicture, then DocToShow_Last.
 * Each of these carries the generation it was started for and is dropped when generation_ has
 * moved on, so output of a replaced item never reaches the widgets. Positions gathered in
 * checkpoints_ while text is appended link the citation bar to places in the body.
 */
#include "ui/preview_pane.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/engine_bridge.h"
#include "ui/grid_layout.h"
#include "ui/main_window.h"

namespace ui {
namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

QTextCharFormat HighlightFormat(int word, int point_size) {
  QTextCharFormat f;
  const QColor back = HighlightColour(word);
  f.setBackground(back);
  // The body's own text colour may be light (a dark theme).
  f.setForeground(TextOn(back));
  f.setFontPointSize(point_size);
  return f;
}

// These buttons carry an icon and no text, so the hint serves both as tooltip and as the name read
// by assistive tools.
QToolButton* SmallButton(QWidget* parent, const char* name, const char* theme, const char* file,
                         const char* hint) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setIcon(ProgramIcon(theme, file));
  b->setToolTip(U(hint));
  b->setAccessibleName(U(hint));
  b->setAutoRaise(true);
  return b;
}

}  // namespace

TPreviewPane::TPreviewPane(ItemActions* actions, QWidget* parent)
    : QFrame(parent), actions_(actions) {
  setObjectName(QStringLiteral("panel7"));
  setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);

  // Title line with the placement and close buttons.
  auto* title = new QFrame(this);
  title->setObjectName(QStringLiteral("Panel18"));
  auto* tl = new QHBoxLayout(title);
  tl->setContentsMargins(2, 0, 0, 0);
  caption_ = new QLabel(U("Предпросмотр"), title);
  caption_->setObjectName(QStringLiteral("Label15"));
  QFont bold = caption_->font();
  bold.setBold(true);
  caption_->setFont(bold);
  tl->addWidget(caption_, 1);
  show_right_ =
      SmallButton(title, "SpeedButton5", "view-split-left-right", "preview", "Показать справа");
  show_bottom_ =
      SmallButton(title, "SpeedButton2", "view-split-top-bottom", "preview", "Показать снизу");
  close_ = SmallButton(title, "SpeedButton1", "window-close", "stop",
                       "Закрыть окно просмотра выбранного элемента");
  show_bottom_->hide();
  tl->addWidget(show_right_);
  tl->addWidget(show_bottom_);
  tl->addWidget(close_);
  layout->addWidget(title);

  // Header: the item's fields, then its buttons.
  header_area_ = new QFrame(this);
  header_area_->setObjectName(QStringLiteral("Panel12"));
  auto* hl = new QVBoxLayout(header_area_);
  hl->setContentsMargins(0, 0, 0, 0);
  hl->setSpacing(0);
  header_view_ = new QTextBrowser(header_area_);
  header_view_->setObjectName(QStringLiteral("RichView1"));
  header_view_->setFrameShape(QFrame::NoFrame);
  header_view_->setLineWrapMode(QTextEdit::NoWrap);
  header_view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  header_view_->document()->setDocumentMargin(3);
  hl->addWidget(header_view_);
  buttons_panel_ = new QFrame(header_area_);
  buttons_panel_->setObjectName(QStringLiteral("Panel8"));
  buttons_panel_->setFixedHeight(28);
  buttons_panel_->installEventFilter(this);
  hl->addWidget(buttons_panel_);
  // The loop needs the action ids to run without gaps from kActOpenFile to kActContactMail. The
  // panel has no layout manager: the buttons start hidden, and LayoutButtons places the ones an
  // item needs.
  for (int a = kActOpenFile; a <= kActContactMail; ++a) {
    const ActionButtonText t = ActionText(a);
    auto* b = new QToolButton(buttons_panel_);
    b->setObjectName(QString::fromLatin1(t.object_name));
    b->setText(U(t.caption));
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->hide();
    connect(b, &QToolButton::clicked, this, [this, a] { RunAction(a); });
    buttons_.emplace_back(b, a);
  }
  chevron_ = new QToolButton(buttons_panel_);
  chevron_->setObjectName(QStringLiteral("doc_chevron_but"));
  chevron_->setText(QStringLiteral("\u00bb"));
  chevron_->setAccessibleName(QStringLiteral("More actions"));
  chevron_->hide();
  chevron_menu_ = new QMenu(this);
  chevron_menu_->setObjectName(QStringLiteral("doc_chevron"));
  connect(chevron_, &QToolButton::clicked, this,
          [this] { chevron_menu_->popup(chevron_->mapToGlobal(QPoint(0, chevron_->height()))); });
  layout->addWidget(header_area_);

  // Citation bar.
  citation_area_ = new QFrame(this);
  citation_area_->setObjectName(QStringLiteral("Panel16"));
  auto* cl = new QHBoxLayout(citation_area_);
  cl->setContentsMargins(2, 0, 2, 0);
  citation_label_ = new QLabel(U("Цитаты:"), citation_area_);
  citation_label_->setObjectName(QStringLiteral("Label22"));
  cl->addWidget(citation_label_);
  sb1_ = new QScrollBar(Qt::Horizontal, citation_area_);
  sb1_->setObjectName(QStringLiteral("SB1"));
  // One step of the bar is one citation, for a page step as well, because the bar's value is an
  // index into checkpoints_.
  sb1_->setSingleStep(1);
  sb1_->setPageStep(1);
  cl->addWidget(sb1_, 1);
  connect(sb1_, &QScrollBar::valueChanged, this, [this](int k) { JumpToCitation(k); });
  citation_area_->hide();
  layout->addWidget(citation_area_);

  // Body.
  body_stack_ = new QStackedWidget(this);
  body_ = new QPlainTextEdit(body_stack_);
  body_->setObjectName(QStringLiteral("RichView2"));
  body_->setReadOnly(true);
  body_->setUndoRedoEnabled(false);
  body_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QFont normal(QStringLiteral("Arial"));
  body_->setFont(normal);
  picture_ = new QLabel(body_stack_);
  picture_->setObjectName(QStringLiteral("PreviewPicture"));
  picture_->setAlignment(Qt::AlignCenter);
  // The label paints the same base colour as a text view, so switching the stack between text and
  // picture keeps the background.
  picture_->setAutoFillBackground(true);
  picture_->setBackgroundRole(QPalette::Base);
  body_stack_->addWidget(body_);
  body_stack_->addWidget(picture_);
  layout->addWidget(body_stack_, 1);
  // Sets the empty state. It touches the buttons, header, citation bar and body, so it has to come
  // after all of them are built.
  ShowFullDocWin(false);
}

// Workers are given a pointer to this pane, so they are stopped and waited for here, while the
// members still exist.
TPreviewPane::~TPreviewPane() { StopAllAndWait(); }

// The language is read from the caption: the Russian caption gives the Russian label, any other
// text the English one. The caption must therefore be translated before this is called.
void TPreviewPane::FollowLanguage() {
  const bool russian = caption_->text() == U("Предпросмотр");
  citation_label_->setText(russian ? U("Цитаты:") : QStringLiteral("Citations:"));
}

// Stops the current worker without waiting for it here, so the window stays responsive. The thread
// object is parked in retired_ and thread_ becomes null; a later call frees it once it has
// finished.
void TPreviewPane::StopThread() {
  ReapRetired();
  if (thread_) {
    thread_->Stop();
    retired_.push_back(std::move(thread_));
  }
}

void TPreviewPane::ReapRetired() {
  // A finished worker has left its function: joining it is immediate.
  std::erase_if(retired_, [](const std::unique_ptr<TShowDocThread>& t) { return t->finished(); });
}

// Unlike StopThread this blocks until the current worker and all retired ones have ended.
void TPreviewPane::StopAllAndWait() {
  if (thread_) retired_.push_back(std::move(thread_));
  for (auto& t : retired_) t->StopAndWait();
  retired_.clear();
}

bool TPreviewPane::rendering() const { return thread_ && !thread_->finished(); }

void TPreviewPane::ShowFullDoc(std::shared_ptr<const search::TDocView> view, int mode,
                               int32_t anchor, const search::CellRecStrArr& cells,
                               int32_t cell_count) {
  // Without a readable item only mode 1 changes the pane; in other modes the call returns and
  // leaves the present preview and its worker alone.
  if (view == nullptr || view->record.kind == 0) {
    // The row was asked for but its item cannot be read any more.
    if (mode == 1) {
      StopThread();
      ++generation_;
      has_doc_ = false;
      ShowFullDocWin(false);
      // ShowFullDocWin has just written kNoItemMessage into the body. It is cleared again so that
      // only the message about the missing item remains.
      body_->clear();
      checkpoints_.clear();
      ShowGreyMessage(kItemGoneMessage);
      // Nothing is rendered in this case, but whoever waits for the end of a rendering is still
      // told.
      if (on_rendered) on_rendered();
    }
    return;
  }
  StopThread();
  TDocToShow doc;
  doc.view = std::move(view);
  doc.mode = mode;
  doc.cells = cells;
  doc.cell_count = cell_count;
  doc.anchor = anchor;
  // doc_ is what the header and the action buttons read later, and only mode 1 replaces it. The
  // copy has to be taken before doc is moved into the thread below.
  if (mode == 1) {
    doc_ = doc;
    has_doc_ = true;
  }
  // From here on, late calls of the previous worker carry an older number and are ignored.
  ++generation_;
  // Pictures are made at the screen's pixel density.
  const qreal ratio = devicePixelRatioF();
  // The target size is in device pixels: a body of 400 x 300 on a screen with ratio 2 asks for 800
  // x 600. ShowPicture sets the same ratio on the pixmap, which brings it back to 400 x 300 on
  // screen.
  thread_ = std::make_unique<TShowDocThread>(this, std::move(doc), body_stack_->size() * ratio,
                                             actions_, generation_, log);
  thread_->Start();
}

// With true it only makes the pane visible. With false it does not hide the pane but empties it:
// the worker is stopped, the item forgotten and the grey message for no item shown.
void TPreviewPane::ShowFullDocWin(bool show) {
  if (show) {
    setVisible(true);
    return;
  }
  StopThread();
  ++generation_;
  has_doc_ = false;
  for (auto& [b, a] : buttons_) b->hide();
  chevron_->hide();
  // With -1 the resize filter leaves the buttons alone, and the next FillHeader sees a changed
  // kind.
  laid_out_kind_ = -1;
  header_view_->clear();
  // The empty header takes 25 pixels and the button panel 3, together the 28 the panel has alone
  // when an item is shown.
  header_view_->setFixedHeight(28 - 3);
  buttons_panel_->setFixedHeight(3);
  citation_area_->hide();
  checkpoints_.clear();
  named_checkpoint_ = -1;
  body_->clear();
  ShowGreyMessage(kNoItemMessage);
}

// Appends to the body and does not clear it, so callers empty the body first. It also brings the
// text view to the front in case a picture was showing.
void TPreviewPane::ShowGreyMessage(const char* text) {
  body_stack_->setCurrentWidget(body_);
  QTextCursor c(body_->document());
  c.movePosition(QTextCursor::End);
  QTextCharFormat grey;
  grey.setForeground(palette().color(QPalette::PlaceholderText));
  grey.setFontPointSize(8);
  c.insertText(QStringLiteral("\n     ") + QString::fromLatin1(text), grey);
}

QToolButton* TPreviewPane::ButtonOf(int action) const {
  for (const auto& [b, a] : buttons_)
    if (a == action) return b;
  return nullptr;
}

void TPreviewPane::FillHeader() {
  const int kind = doc_.view->record.kind;
  const bool attachment = search::ItemInfo(*doc_.view, 5).number == 1;
  // LayoutButtons touches only the buttons wanted for the new kind, so those of the previous kind
  // must be hidden first.
  if (kind != laid_out_kind_ || attachment != laid_out_attachment_) {
    for (auto& [b, a] : buttons_) b->hide();
    laid_out_kind_ = kind;
    laid_out_attachment_ = attachment;
  }
  buttons_panel_->setFixedHeight(28);
  // Called directly as well as from the resize filter, since setting an unchanged height causes no
  // resize event.
  LayoutButtons();
  // One line per column of the item kind's category: title, then the cell.
  header_view_->clear();
  QTextCursor c(header_view_->document());
  QTextCharFormat name;
  name.setFontFamilies({QStringLiteral("Tahoma")});
  name.setFontPointSize(8);
  name.setFontWeight(QFont::Bold);
  QTextCharFormat value;
  value.setFontFamilies({QStringLiteral("Arial")});
  value.setFontPointSize(8);
  bool first = true;
  const std::vector<TMyCol>& columns = CategoryColumns(kind);
  for (const TMyCol& col : columns) {
    if (!first) c.insertBlock();
    first = false;
    c.insertText(QString::fromLatin1(col.title) + QStringLiteral(" : "), name);
    // column_id is used as an index without a check, so cells must reach at least the highest id
    // among the kind's columns.
    const search::TCellRecStr& cell = doc_.cells[static_cast<size_t>(col.column_id)];
    if (cell.text.empty()) {
      c.insertText(QStringLiteral("[N/A]"), value);
      continue;
    }
    FittedText whole;
    whole.shown = FromName(cell.text);
    // Line breaks would add lines to a header whose height allows one per column. Each is replaced
    // by exactly one space, so character positions stay as they were.
    whole.shown.replace(u'\r', u' ').replace(u'\n', u' ');
    // Nothing is shortened here, so each shown character maps to its own index in the source.
    for (int i = 0; i < whole.shown.size(); ++i) whole.source.push_back(i);
    for (const ColouredRun& run : HighlightRuns(whole, SpansInUtf16(whole.shown, cell.spans))) {
      const QString part = whole.shown.mid(run.from, run.length);
      c.insertText(part, run.word != 0 ? HighlightFormat(run.word, 8) : value);
    }
  }
  // One line per column (14 pixels at the least) and the view's margins.
  const int lines = static_cast<int>(columns.size());
  // The tallest of the three fonts decides, plus one pixel. With a spacing of 14 or less a line
  // takes 15, so five columns give 5 * 15 + 8 = 83 pixels.
  const int line = std::max({14, QFontMetrics(name.font()).lineSpacing(),
                             QFontMetrics(value.font()).lineSpacing(),
                             QFontMetrics(HighlightFormat(1, 8).font()).lineSpacing()}) +
                   1;
  header_view_->setFixedHeight(lines * line + 3 + 3 + 2);
}

// Places the wanted buttons from left to right and moves those that don't fit into the chevron
// menu. It starts afresh each time, so it can be repeated after any change of width.
void TPreviewPane::LayoutButtons() {
  chevron_menu_->clear();
  chevron_->hide();
  const std::vector<int> wanted = ActionsOfKind(laid_out_kind_, laid_out_attachment_);
  const int width = buttons_panel_->width();
  int x = 1;
  bool overflow = false;
  for (size_t i = 0; i < wanted.size(); ++i) {
    QToolButton* b = ButtonOf(wanted[i]);
    if (b == nullptr) continue;
    b->adjustSize();
    const bool last = i + 1 == wanted.size();
    // Every button but the last must leave room for the chevron. With a width of 200, buttons of
    // 60 and a chevron of 20, the third button starts at 123: as the last it needs 184 and fits,
    // otherwise it needs 205 and goes to the menu.
    const int need = x + b->width() + (last ? 1 : chevron_->sizeHint().width() + 2);
    // After the first button that doesn't fit, all later ones go to the menu too, even narrower
    // ones, which keeps the order of the actions.
    if (overflow || need > width) {
      if (!overflow) {
        chevron_->adjustSize();
        chevron_->move(x, 1);
        chevron_->show();
        overflow = true;
      }
      b->hide();
      QAction* item = chevron_menu_->addAction(b->text());
      const int action = wanted[i];
      connect(item, &QAction::triggered, this, [this, action] { RunAction(action); });
      continue;
    }
    b->move(x, 1);
    b->show();
    x += b->width() + 1;
  }
}

// The panel's buttons are placed by hand, so a new width needs a new layout. The event is passed
// on in either case.
bool TPreviewPane::eventFilter(QObject* watched, QEvent* event) {
  if (watched == buttons_panel_ && event->type() == QEvent::Resize && laid_out_kind_ >= 0)
    LayoutButtons();
  return QFrame::eventFilter(watched, event);
}

// Returns false without an item or without actions_; has_doc_ also guards the dereference of
// doc_.view.
bool TPreviewPane::RunAction(int action) {
  if (!has_doc_ || actions_ == nullptr) return false;
  return actions_->Start(action, ActionItem{*doc_.view, doc_.cells});
}

// Clears what the previous item left and must run before the batches, which only append to the
// body and to checkpoints_.
void TPreviewPane::DocToShow_First(uint64_t generation) {
  if (generation != generation_) return;
  if (thread_) thread_->BatchApplied();
  FillHeader();
  body_->clear();
  body_stack_->setCurrentWidget(body_);
  picture_->clear();
  checkpoints_.clear();
  named_checkpoint_ = -1;
  batches_ = 0;
  // Spans of length 0 are not counted as citations. With seven spans, two of them empty, the bar
  // runs from 0 to 4.
  size_t entries = 0;
  for (const search::THighlightSpan& s : doc_.view->spans)
    if (s.length != 0) ++entries;
  if (entries > 0) {
    // Resetting the bar must not count as a move by the user, which would call JumpToCitation.
    const QSignalBlocker block(sb1_);
    sb1_->setRange(0, static_cast<int>(entries) - 1);
    sb1_->setValue(0);
    citation_area_->show();
  } else {
    citation_area_->hide();
  }
}

void TPreviewPane::ApplyBatch(uint64_t generation, const std::vector<BodyOp>& ops) {
  if (generation != generation_) return;
  if (thread_) thread_->BatchApplied();
  ++batches_;
  QTextCursor c(body_->document());
  c.movePosition(QTextCursor::End);
  // An explicit plain format keeps text after a highlighted word from taking over that word's
  // colours.
  QTextCharFormat normal;
  // One edit for the whole batch: the view lays the new text out once.
  c.beginEditBlock();
  for (const BodyOp& op : ops) {
    switch (op.kind) {
      case BodyOp::kText: {
        QString text = op.text;
        // A CR LF pair becomes one line break. Checkpoints are read from the cursor after
        // insertion, so they match the shortened text.
        text.remove(u'\r');
        c.insertText(text, normal);
        break;
      }
      case BodyOp::kWord:
        c.insertText(op.text, HighlightFormat(op.word, 10));
        break;
      case BodyOp::kNamedCheckpoint:
        // The named checkpoint is also an ordinary entry: after three others its index is 3, and
        // the bar can reach it by that value.
        named_checkpoint_ = static_cast<int>(checkpoints_.size());
        checkpoints_.push_back(c.position());
        break;
      case BodyOp::kCheckpoint:
        checkpoints_.push_back(c.position());
        break;
    }
  }
  c.endEditBlock();
}

void TPreviewPane::ShowPicture(uint64_t generation, const QImage& image) {
  if (generation != generation_) return;
  if (thread_) thread_->BatchApplied();
  // A picture has no text positions; this single entry at 0 stands in for them.
  checkpoints_.push_back(0);
  if (image.isNull()) {
    body_->clear();
    ShowGreyMessage(kNoQuickPreview);
    return;
  }
  QPixmap pixmap = QPixmap::fromImage(image);
  pixmap.setDevicePixelRatio(devicePixelRatioF());
  picture_->setPixmap(pixmap);
  body_stack_->setCurrentWidget(picture_);
}

void TPreviewPane::DocToShow_Last(uint64_t generation, bool anchor_placed) {
  if (generation != generation_) return;
  if (thread_) thread_->BatchApplied();
  // Starts at the anchor when the worker placed it and its checkpoint arrived, otherwise at the
  // first checkpoint.
  const int target = anchor_placed && named_checkpoint_ >= 0 ? named_checkpoint_ : 0;
  if (!checkpoints_.empty()) {
    if (anchor_placed && named_checkpoint_ >= 0) {
      const QSignalBlocker block(sb1_);
      sb1_->setValue(named_checkpoint_);
    }
    QTextCursor c(body_->document());
    // The last valid cursor position is characterCount() - 1, as the count includes the final
    // block's separator. An empty body has a count of 1, which gives position 0.
    c.setPosition(std::min(checkpoints_[static_cast<size_t>(target)],
                           body_->document()->characterCount() - 1));
    body_->setTextCursor(c);
    body_->centerCursor();
  }
  // A hidden pane appears only now, with its content complete.
  if (isHidden()) setVisible(true);
  ShowFullDocThreadDone(generation);
}

void TPreviewPane::ShowFullDocThreadDone(uint64_t generation) {
  if (generation != generation_) return;
  if (on_rendered) on_rendered();
}

void TPreviewPane::JumpToCitation(int k) {
  // The bar's range is set before the text arrives, so the user can pick a citation whose
  // checkpoint doesn't exist yet; such a move is ignored.
  if (k < 0 || k >= static_cast<int>(checkpoints_.size())) return;
  QTextCursor c(body_->document());
  c.setPosition(
      std::min(checkpoints_[static_cast<size_t>(k)], body_->document()->characterCount() - 1));
  body_->setTextCursor(c);
  body_->centerCursor();
  // When the bar itself made the call its value is already k. For other callers it is brought into
  // line with signals blocked, so the jump doesn't run twice.
  if (sb1_->value() != k) {
    const QSignalBlocker block(sb1_);
    sb1_->setValue(k);
  }
}

QString TPreviewPane::BodyText() const { return body_->toPlainText(); }
QString TPreviewPane::HeaderText() const { return header_view_->toPlainText(); }
int TPreviewPane::BodyCursor() const { return body_->textCursor().position(); }
// isHidden() looks at the bar's own state, so the answer holds even while the whole pane is not on
// screen.
bool TPreviewPane::citation_bar_shown() const { return !citation_area_->isHidden(); }
bool TPreviewPane::picture_shown() const { return body_stack_->currentWidget() == picture_; }

// Sorted by x, because buttons_ is in order of action id and not of placement. Buttons moved to
// the chevron menu are hidden and so left out.
std::vector<QToolButton*> TPreviewPane::VisibleActionButtons() const {
  std::vector<std::pair<int, QToolButton*>> shown;
  for (const auto& [b, a] : buttons_)
    if (!b->isHidden()) shown.emplace_back(b->x(), b);
  std::sort(shown.begin(), shown.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<QToolButton*> out;
  for (const auto& [x, b] : shown) out.push_back(b);
  return out;
}

}  // namespace ui
