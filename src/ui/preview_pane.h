#pragma once
// The preview pane (`panel7`): a header with the item's fields and the action
// buttons of its kind (those that do not fit go into the overflow menu), the
// citation bar that jumps between the highlighted words, and the body with
// the query words highlighted or, for pictures and videos, a thumbnail. The
// body is rendered by TShowDocThread; the pane applies what it sends.

#include <QFrame>
#include <QImage>
#include <QString>
#include <memory>
#include <vector>

#include "ui/item_actions.h"
#include "ui/show_doc_thread.h"

class QLabel;
class QMenu;
class QPlainTextEdit;
class QScrollBar;
class QStackedWidget;
class QTextBrowser;
class QToolButton;

namespace ui {

inline constexpr char kNoItemMessage[] = "There is no item selected to preview.";
inline constexpr char kNoQuickPreview[] = "Quick preview is not available for the selected item.";
inline constexpr char kItemGoneMessage[] =
    "This item is no longer available: it was deleted or cannot be read since it was indexed.";

class TPreviewPane : public QFrame {
  Q_OBJECT

 public:
  TPreviewPane(ItemActions* actions, QWidget* parent = nullptr);
  ~TPreviewPane() override;

  // The engine's preview callback: mode 1 preview, 2 open (default action).
  void ShowFullDoc(std::shared_ptr<const search::TDocView> view, int mode, int32_t anchor,
                   const search::CellRecStrArr& cells, int32_t cell_count);
  void ShowFullDoc(const search::TDocView& view, int mode, int32_t anchor,
                   const search::CellRecStrArr& cells, int32_t cell_count) {
    ShowFullDoc(std::make_shared<const search::TDocView>(view), mode, anchor, cells, cell_count);
  }
  // false: the state without an item.
  void ShowFullDocWin(bool show);
  // Runs action `action` on the current item.
  bool RunAction(int action);
  // Moves the citation bar (and the body) to highlighted word k (from 0).
  void JumpToCitation(int k);
  // Lets the current rendering go: it stops at its next look and ends on
  // its own; nothing waits for it.
  void StopThread();
  // Stops every rendering and waits for them (the window is going).
  void StopAllAndWait();
  // Renderings let go that have not ended yet.
  [[nodiscard]] size_t retired_threads() const { return retired_.size(); }
  // The citation bar's caption follows the language of the pane's caption
  // (the localisation table has no entry of its own for it).
  void FollowLanguage();
  [[nodiscard]] bool rendering() const;

  // ---- called by TShowDocThread on the window's thread ----
  void DocToShow_First(uint64_t generation);
  void ApplyBatch(uint64_t generation, const std::vector<BodyOp>& ops);
  void ShowPicture(uint64_t generation, const QImage& image);
  void DocToShow_Last(uint64_t generation, bool anchor_placed);
  void ShowFullDocThreadDone(uint64_t generation);

  // ---- for the window and tests ----
  [[nodiscard]] QString BodyText() const;
  [[nodiscard]] QString HeaderText() const;
  [[nodiscard]] const std::vector<int>& checkpoints() const { return checkpoints_; }
  [[nodiscard]] int named_checkpoint() const { return named_checkpoint_; }
  // Character position of the body view's cursor (the scroll target).
  [[nodiscard]] int BodyCursor() const;
  [[nodiscard]] QScrollBar* citation_bar() const { return sb1_; }
  [[nodiscard]] bool citation_bar_shown() const;
  [[nodiscard]] std::vector<QToolButton*> VisibleActionButtons() const;
  [[nodiscard]] QMenu* overflow_menu() const { return chevron_menu_; }
  [[nodiscard]] bool picture_shown() const;
  [[nodiscard]] int batches_applied() const { return batches_; }
  // The pane's buttons: move right / bottom, close.
  QToolButton* right_button() const { return show_right_; }
  QToolButton* bottom_button() const { return show_bottom_; }
  QToolButton* close_button() const { return close_; }
  // Called when the rendering of a document ended (for tests and the log).
  std::function<void()> on_rendered;
  std::function<void(const std::string&)> log;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FillHeader();
  void LayoutButtons();
  void ShowGreyMessage(const char* text);
  QToolButton* ButtonOf(int action) const;

  ItemActions* actions_;
  TDocToShow doc_;
  bool has_doc_ = false;
  std::unique_ptr<TShowDocThread> thread_;
  std::vector<std::unique_ptr<TShowDocThread>> retired_;
  void ReapRetired();
  uint64_t generation_ = 0;
  std::vector<int> checkpoints_;
  int named_checkpoint_ = -1;
  int batches_ = 0;
  int laid_out_kind_ = -1;
  bool laid_out_attachment_ = false;

  QFrame* header_area_ = nullptr;
  QTextBrowser* header_view_ = nullptr;  // RichView1
  QFrame* buttons_panel_ = nullptr;      // Panel8
  std::vector<std::pair<QToolButton*, int>> buttons_;
  QToolButton* chevron_ = nullptr;  // doc_chevron_but
  QMenu* chevron_menu_ = nullptr;   // doc_chevron
  QFrame* citation_area_ = nullptr;
  QLabel* citation_label_ = nullptr;
  QLabel* caption_ = nullptr;
  QScrollBar* sb1_ = nullptr;
  QStackedWidget* body_stack_ = nullptr;
  QPlainTextEdit* body_ = nullptr;  // RichView2
  QLabel* picture_ = nullptr;
  QToolButton* show_right_ = nullptr;   // SpeedButton5
  QToolButton* show_bottom_ = nullptr;  // SpeedButton2
  QToolButton* close_ = nullptr;        // SpeedButton1
};

}  // namespace ui
