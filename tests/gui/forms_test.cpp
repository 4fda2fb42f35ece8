// The form library on a real X server: what the canvas draws and where, clipping, anchors,
// repaint order, dispatch and posting, and the life of a form from creation to destruction.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <thread>

#include "application.h"
#include "dispatch.h"
#include "screen_density.h"
#include "x_display.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t Black = 0x000000;
constexpr std::uint32_t Lime = 0x00FF00;
constexpr std::uint32_t Face = 0xF0F0F0;

// One X server and one application for the whole run.
class TGuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Display = std::make_unique<TXDisplay>();
    App = std::make_unique<TApplication>();
    std::string error;
    ASSERT_TRUE(App->Initialize("forms test", error)) << error;
  }
  void TearDown() override {
    App.reset();
    Display.reset();
  }
  std::unique_ptr<TXDisplay> Display;
  std::unique_ptr<TApplication> App;
};


// The designed window: client area 570 x 293, a display area at 96,9 of 466 x 275 anchored on
// all sides, a button at 12,16 anchored left and top.
class TTestForm : public TForm {
 public:
  TTestForm() : Box(Add<TPaintBox>()), Button(Add<TButton>()) {
    SetCaption("Forms test");
    SetClientSize(570, 293);
    Box.SetBounds(96, 9, 466, 275);
    Box.SetAnchors(akLeft | akTop | akRight | akBottom);
    Box.Color = clBlack;
    Button.SetBounds(12, 16, 75, 25);
    Button.SetCaption("Start");
  }
  TPaintBox& Box;
  TButton& Button;
};

class FormsTest : public ::testing::Test {
 protected:
  void ShowAndSettle() {
    Form.Show();
    FlushDisplay();
    ASSERT_TRUE(DispatchUntil([&] { return IsWindowViewable(Form.NativeHandle()); }));
    // Let the first exposure arrive and be painted.
    const auto settled = std::chrono::steady_clock::now() + 150ms;
    DispatchUntil([&] { return std::chrono::steady_clock::now() > settled; });
    FlushDisplay();
  }
  TScreenImage Screen() {
    FlushDisplay();
    return ReadWindow(Form.NativeHandle());
  }
  void BlankBox() {
    Form.Box.Canvas().Brush.Color = clBlack;
    Form.Box.Canvas().FillRect(Form.Box.Canvas().ClipRect());
  }

  TTestForm Form;
};

TEST_F(FormsTest, FillAndPolylineLandWhereTheyBelongAndNowhereOutsideTheBox) {
  ShowAndSettle();
  TCanvas& canvas = Form.Box.Canvas();
  BlankBox();
  canvas.Pen.Color = clLime;
  const TPoint across[] = {{-50, 100}, {600, 100}};
  const TPoint down[] = {{10, -20}, {10, 400}};
  canvas.Polyline(across, 2);
  canvas.Polyline(down, 2);
  const TScreenImage screen = Screen();
  ASSERT_EQ(screen.Width, 570);
  ASSERT_EQ(screen.Height, 293);
  struct TProbe {
    const char* Where;
    int X, Y;
    std::uint32_t Colour;
  } probes[] = {
      {"inside, on the line", 96 + 200, 9 + 100, Lime},
      {"first column of the box", 96, 9 + 100, Lime},
      {"last column of the box", 96 + 465, 9 + 100, Lime},
      {"right of the box", 96 + 466, 9 + 100, Face},
      {"left of the box", 95, 9 + 100, Face},
      {"vertical line, top row", 96 + 10, 9, Lime},
      {"above the box", 96 + 10, 8, Face},
      {"vertical line, bottom row", 96 + 10, 9 + 274, Lime},
      {"below the box", 96 + 10, 9 + 275, Face},
      {"filled black", 96 + 300, 9 + 200, Black},
      {"top-left corner filled", 96, 9, Black},
      {"bottom-right corner filled", 96 + 465, 9 + 274, Black},
  };
  for (const auto& probe : probes) EXPECT_EQ(screen.At(probe.X, probe.Y), probe.Colour) << probe.Where;
  int limeOutside = 0;
  for (int y = 0; y < screen.Height; ++y)
    for (int x = 0; x < screen.Width; ++x)
      if (screen.At(x, y) == Lime && (x < 96 || x >= 96 + 466 || y < 9 || y >= 9 + 275)) ++limeOutside;
  EXPECT_EQ(limeOutside, 0);
}

// What is drawn outside a repaint stays off the screen until the next dispatch, and then all
// of it shows at once: a fill without its trace is never seen.
TEST_F(FormsTest, DrawingOutsideARepaintReachesTheScreenWholeAtTheNextDispatch) {
  ShowAndSettle();
  TCanvas& canvas = Form.Box.Canvas();
  const TPoint across[] = {{0, 100}, {465, 100}};
  const auto frame = [&](bool withTrace) {
    BlankBox();
    canvas.Pen.Color = clLime;
    if (withTrace) canvas.Polyline(across, 2);
  };
  frame(true);
  ASSERT_EQ(Screen().At(96 + 200, 9 + 100), Lime);
  frame(false);
  EXPECT_EQ(ReadWindow(Form.NativeHandle()).At(96 + 200, 9 + 100), Lime) << "half a frame reached the screen";
  ProcessMessages();
  FlushDisplay();
  EXPECT_EQ(ReadWindow(Form.NativeHandle()).At(96 + 200, 9 + 100), Black) << "the frame never reached the screen";
}

TEST_F(FormsTest, AnchorsKeepTheirDistancesDownToNothing) {
  struct TCase {
    int ClientWidth, ClientHeight;
    int BoxWidth, BoxHeight;
    TRect Clip;
  } cases[] = {
      {570, 293, 466, 275, {0, 0, 466, 275}},
      {800, 600, 696, 582, {0, 0, 696, 582}},
      {300, 200, 196, 182, {0, 0, 196, 182}},
      {104, 18, 0, 0, {0, 0, 0, 0}},
      {50, 10, -54, -8, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ClientWidth << " x " << c.ClientHeight);
    Form.SetClientSize(c.ClientWidth, c.ClientHeight);
    EXPECT_EQ(Form.Box.Left(), 96);
    EXPECT_EQ(Form.Box.Top(), 9);
    EXPECT_EQ(Form.Box.Width(), c.BoxWidth);
    EXPECT_EQ(Form.Box.Height(), c.BoxHeight);
    EXPECT_EQ(Form.Box.Canvas().ClipRect(), c.Clip);
    EXPECT_EQ(Form.Button.Left(), 12);
    EXPECT_EQ(Form.Button.Top(), 16);
    EXPECT_EQ(Form.Button.Width(), 75);
    EXPECT_EQ(Form.Button.Height(), 25);
  }
}

TEST_F(FormsTest, AUserResizeMovesTheAnchoredEdges) {
  ShowAndSettle();
  ResizeWindow(Form.NativeHandle(), 700, 400);
  ASSERT_TRUE(DispatchUntil([&] { return Form.ClientWidth() == 700 && Form.ClientHeight() == 400; }));
  EXPECT_EQ(Form.Box.Width(), 700 - 96 - 8);
  EXPECT_EQ(Form.Box.Height(), 400 - 9 - 9);
  EXPECT_EQ(Form.Button.Width(), 75);
  BlankBox();
  const TScreenImage screen = Screen();
  EXPECT_EQ(screen.At(700 - 9, 400 - 10), Black);
  EXPECT_EQ(screen.At(700 - 8, 400 - 10), Face);
}

TEST_F(FormsTest, RepaintErasesThenPaintsThenDrawsTheControls) {
  int paints = 0;
  Form.OnPaint = [&](TObject* sender) {
    EXPECT_EQ(sender, &Form);
    ++paints;
    BlankBox();
  };
  // A button over the display area shows whether controls come after the paint handler.
  TButton& over = Form.Add<TButton>();
  over.SetBounds(300, 100, 75, 25);
  ShowAndSettle();
  EXPECT_GE(paints, 1);
  Form.Box.Canvas().Pen.Color = clLime;
  const TPoint trace[] = {{0, 50}, {465, 50}};
  Form.Box.Canvas().Polyline(trace, 2);
  ASSERT_EQ(Screen().At(96 + 100, 9 + 50), Lime);

  const int before = paints;
  Form.Invalidate();
  ASSERT_TRUE(DispatchUntil([&] { return paints > before; }));
  const TScreenImage screen = Screen();
  EXPECT_EQ(screen.At(96 + 100, 9 + 50), Black) << "the trace outlives a repaint";
  EXPECT_EQ(screen.At(50, 200), Face) << "client area not erased in the form colour";
  EXPECT_NE(screen.At(300 + 37, 100 + 12), Black) << "the button was painted before the paint handler";
}

TEST_F(FormsTest, ThePaintBoxDrawsNothingOfItsOwn) {
  ShowAndSettle();  // no paint handler: only the erase reaches the box
  EXPECT_EQ(Screen().At(96 + 200, 9 + 100), Face);
}

TEST(ScreenDensity, IsReadFromTheDesktopsXftDpiSetting) {
  struct TCase {
    const char* Resources;
    double Scale;
  } cases[] = {
      {nullptr, 1.0},
      {"", 1.0},
      {"Xft.dpi:\t96\n", 1.0},
      {"Xft.dpi:\t192\n", 2.0},
      {"Xft.antialias:\t1\nXft.dpi: 120\nXft.hinting:\t1\n", 1.25},
      {"Xft.dpi:\t144", 1.5},
      {"*.dpi:\t192\n", 1.0},  // not the desktop's setting
      {"Xft.dpi:\t0\n", 1.0},
      {"Xft.dpi:\tlarge\n", 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Resources ? c.Resources : "none");
    EXPECT_EQ(ScreenScaleFrom(c.Resources), c.Scale);
  }
}

TEST(Messages, DispatchReturnsAtOnceWhenNothingIsPending) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) ProcessMessages();
  std::printf("1000 idle dispatches took %.3f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
}

TEST(Messages, PostedWorkRunsOnTheWindowThreadInOrderDuringDispatch) {
  const auto windowThread = std::this_thread::get_id();
  std::vector<int> ran;
  std::atomic<int> posted{0};
  std::thread poster([&] {
    for (int i = 0; i < 200; ++i) {
      PostToWindowThread([&ran, &windowThread, i] {
        EXPECT_EQ(std::this_thread::get_id(), windowThread);
        ran.push_back(i);
      });
      ++posted;
    }
  });
  poster.join();
  EXPECT_TRUE(ran.empty()) << "posted work ran outside a dispatch";
  ProcessMessages();
  ASSERT_EQ(ran.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(ran[i], i);
}

// A click whose handler dispatches messages, as the stop's wait does, while work posted from
// another thread is pending: the nested dispatch runs the work, and the dispatch around it, which
// saw the same wake-up before the click was handled, must still return. Nested three deep, and
// each level clicks again with new work pending.
TEST_F(FormsTest, ADispatchInsideAClickLeavesNoStaleWakeUpBehind) {
  ShowAndSettle();
  constexpr int Depth = 3;
  int depth = 0, deepest = 0, ranInside = 0;
  std::atomic<int> ran{0};
  const auto postAndClick = [&] {
    std::thread([&] { PostToWindowThread([&] { ++ran; }); }).join();
    ClickAt(Form.NativeHandle(), 12 + 37, 16 + 12);
  };
  Form.Button.OnClick = [&](TObject*) {
    deepest = std::max(deepest, ++depth);
    if (depth < Depth) postAndClick();
    ProcessMessages();
    ranInside = ran;
    --depth;
  };

  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    deepest = 0;
    ran = 0;
    postAndClick();
    // Stands in for the next posts, each of which would end one read that blocks on the
    // toolkit's wake-up.
    std::mutex lock;
    std::condition_variable changed;
    bool returned = false;
    int rescued = 0;
    std::thread watchdog([&] {
      std::unique_lock guard(lock);
      for (auto wait = 3s; !changed.wait_for(guard, wait, [&] { return returned; }); wait = 1s) {
        ++rescued;
        PostToWindowThread([] {});
      }
    });
    ProcessMessages();
    {
      std::lock_guard guard(lock);
      returned = true;
    }
    changed.notify_one();
    watchdog.join();
    ASSERT_EQ(rescued, 0) << "the dispatch blocked on a wake-up that a nested dispatch had taken";
    EXPECT_EQ(deepest, Depth);
    EXPECT_EQ(ran, Depth);
    EXPECT_EQ(ranInside, Depth) << "posted work did not run inside the nested dispatches";
  }
}

// Closing the window from the window manager ends the loop; destroying the application then
// runs the destruction handler while the form and its controls are still there.
TEST(Application, ClosingEndsTheLoopAndDestructionSeesItsControls) {
  std::string captionAtDestroy;
  bool visibleAtDestroy = true;
  {
    TApplication application;
    std::string error;
    ASSERT_TRUE(application.Initialize("forms test", error));
    TTestForm* form = nullptr;
    bool createdHidden = false;
    application.CreateForm(form);
    form->OnDestroy = [&](TObject*) {
      captionAtDestroy = form->Button.Caption();
      visibleAtDestroy = form->Visible();
    };
    createdHidden = !form->Visible();
    EXPECT_TRUE(createdHidden);
    std::thread closer([window = std::ref(*form)] {
      unsigned long handle = 0;
      for (int i = 0; i < 400 && !(handle = window.get().NativeHandle()); ++i) std::this_thread::sleep_for(5ms);
      while (!IsWindowViewable(handle)) std::this_thread::sleep_for(5ms);
      AskToClose(handle);
    });
    application.Run();
    closer.join();
    EXPECT_TRUE(captionAtDestroy.empty()) << "destroyed before the application ended";
  }
  EXPECT_EQ(captionAtDestroy, "Start");
  EXPECT_FALSE(visibleAtDestroy);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TGuiEnvironment);
  return RUN_ALL_TESTS();
}
