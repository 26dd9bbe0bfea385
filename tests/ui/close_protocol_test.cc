#include "ui/close_protocol.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

using E = CloseProtocol::Engine;

TEST(CloseProtocol, TitleBarCloseHidesWhileATrayIsThere) {
  CloseProtocol p;
  int asked = 0;
  const auto ask = [&] { return ++asked, true; };
  EXPECT_EQ(p.OnClose(E{}, true, ask), CloseAction::kHide);
  EXPECT_EQ(asked, 0);
  // Without a tray the window would be gone for good: the close asks to quit.
  EXPECT_EQ(p.OnClose(E{}, false, ask), CloseAction::kClose);
  EXPECT_EQ(asked, 1);
  CloseProtocol q;
  EXPECT_EQ(q.OnClose(E{}, false, [] { return false; }), CloseAction::kRefuse);
  EXPECT_FALSE(q.quit_requested());
}

TEST(CloseProtocol, ExitAsksAndNoKeepsTheProgramResident) {
  CloseProtocol p;
  p.RequestQuit();
  EXPECT_EQ(p.OnClose(E{}, true, [] { return false; }), CloseAction::kRefuse);
  EXPECT_FALSE(p.quit_requested());
  EXPECT_FALSE(p.quit_confirmed());
  // The next title-bar close only hides again.
  EXPECT_EQ(p.OnClose(E{}, true, [] { return true; }), CloseAction::kHide);
}

TEST(CloseProtocol, AnOpenDialogRefusesWithoutAsking) {
  CloseProtocol p;
  p.RequestQuit();
  int asked = 0;
  EXPECT_EQ(p.OnClose(E{.modal_open = true}, true, [&] { return ++asked, true; }),
            CloseAction::kRefuse);
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(p.quit_requested());
}

TEST(CloseProtocol, QuitDuringARunStopsSavesAndClosesWithoutASecondQuestion) {
  CloseProtocol p;
  p.RequestQuit();
  int asked = 0;
  const auto ask = [&] { return ++asked, true; };
  EXPECT_EQ(p.OnClose(E{.indexer_busy = true}, true, ask), CloseAction::kQuitEngine);
  EXPECT_TRUE(p.quit_confirmed());
  // While the engine stops and saves, another close waits for it.
  EXPECT_EQ(p.OnClose(E{.indexer_busy = true, .quit_under_way = true}, true, ask),
            CloseAction::kWaitForEngine);
  // Its completion closes again: now the window goes.
  EXPECT_EQ(p.OnClose(E{.quit_done = true}, true, ask), CloseAction::kClose);
  EXPECT_EQ(asked, 1);
}

TEST(CloseProtocol, EngineStatesAfterConfirmation) {
  struct Case {
    E engine;
    CloseAction action;
  } cases[] = {
      {E{}, CloseAction::kClose},
      {E{.unsaved_changes = true}, CloseAction::kQuitEngine},
      {E{.saving = true}, CloseAction::kWaitForEngine},
      {E{.indexer_busy = true, .unsaved_changes = true}, CloseAction::kQuitEngine},
  };
  for (const Case& c : cases) {
    CloseProtocol p;
    p.RequestQuitConfirmed();
    int asked = 0;
    EXPECT_EQ(p.OnClose(c.engine, true, [&] { return ++asked, true; }), c.action);
    EXPECT_EQ(asked, 0);  // an external exit never asks
  }
}

}  // namespace
}  // namespace ui
