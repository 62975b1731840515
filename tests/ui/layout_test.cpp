// The player pages as data: every control's id, class, caption, kind and
// rectangle from mode, page, size, links and an injected text measure, and
// what the main page's painters compute (progress, sizes, footer, crop).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/settings/settings.h"
#include "core/settings/translations.h"
#include "ui/ids.h"
#include "ui/page.h"
#include "ui/paint_model.h"

namespace kestrune::ui {
namespace {

Settings withLinks(int count) {
  Settings s = Defaults();
  s.Language = "ru";
  std::string* urls[] = {&s.Links.Registration, &s.Links.Community, &s.Links.Account,
                         &s.Links.Telegram,     &s.Links.Support,   &s.Links.DiscordSupport};
  for (int i = 0; i < count; ++i)
    *urls[i] = "https://example.test/" + std::to_string(i);
  return s;
}

std::vector<ControlSpec> page(const Settings& s,
                              bool loaded,
                              int number,
                              int w,
                              int h,
                              double measured) {
  PageInput in;
  in.settings = &s;
  in.configLoaded = loaded;
  in.page = number;
  in.width = w;
  in.height = h;
  in.translate = [](std::string_view t) { return std::string(t); };
  in.measureLink = [measured](std::string_view) { return measured; };
  return PlayerPage(in);
}

const ControlSpec* find(const std::vector<ControlSpec>& specs, int id) {
  auto it = std::find_if(specs.begin(), specs.end(), [&](const auto& c) { return c.id == id; });
  return it == specs.end() ? nullptr : &*it;
}

std::vector<ControlSpec> linksOf(const std::vector<ControlSpec>& specs) {
  std::vector<ControlSpec> out;
  for (const auto& c : specs) {
    if (c.kind == "link")
      out.push_back(c);
  }
  return out;
}

struct linkCase {
  const char* name;
  int count;
  int width;
  double measured;
  std::vector<int> xs, ys, ws;
};

class LinkLayout : public ::testing::TestWithParam<linkCase> {};

TEST_P(LinkLayout, RowsAndWidths) {
  const linkCase& c = GetParam();
  Settings s = withLinks(c.count);
  auto links = linksOf(page(s, true, 0, c.width, 690, c.measured));
  ASSERT_EQ(links.size(), c.xs.size());
  for (std::size_t i = 0; i < links.size(); ++i) {
    EXPECT_EQ(links[i].x, c.xs[i]) << i;
    EXPECT_EQ(links[i].y, c.ys[i]) << i;
    EXPECT_EQ(links[i].w, c.ws[i]) << i;
    EXPECT_EQ(links[i].h, 36);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    LinkLayout,
    ::testing::Values(
        // Labels under 68 pixels: 104 each; 6 × 104 + 60 = 684 fits in 1000 − 116.
        linkCase{"SixNarrowInOneRow",
                 6,
                 1000,
                 60,
                 {34, 150, 266, 382, 498, 614},
                 {27, 27, 27, 27, 27, 27},
                 {104, 104, 104, 104, 104, 104}},
        // 150.2 measured: whole part of 151.199 is 151, + 36 = 187.
        linkCase{"MeasuredWidthRoundsUp", 1, 1000, 150.2, {34}, {27}, {187}},
        // 5 × 187 + 48 = 983 is above 1000 − 116: three in the first row.
        linkCase{"FiveWideInTwoRows",
                 5,
                 1000,
                 150.2,
                 {34, 233, 432, 34, 233},
                 {9, 9, 9, 49, 49},
                 {187, 187, 187, 187, 187}},
        linkCase{"NoLinks", 0, 1000, 60, {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct rectCase {
  int id;
  int x, y, w, h;
};

TEST(PageLayout, MainPageAt1040By690) {
  Settings s = withLinks(0);
  auto specs = page(s, true, 0, 1040, 690, 0);
  const rectCase cases[] = {
      {kPlay, 738, 494, 268, 52},      {kCheckUpdates, 738, 558, 268, 38},
      {kFullCheck, 738, 606, 168, 34}, {kStopPlayer, 918, 606, 88, 34},
      {kOptions, 738, 647, 168, 28},   {kLogPage, 918, 647, 88, 28},
      {kLanguage, 38, 647, 175, 200},  {kWindowSize, 970, 27, 36, 36},
  };
  for (const auto& c : cases) {
    const ControlSpec* spec = find(specs, c.id);
    ASSERT_NE(spec, nullptr) << c.id;
    EXPECT_EQ((DeviceRect{spec->x, spec->y, spec->w, spec->h}), (DeviceRect{c.x, c.y, c.w, c.h}))
        << c.id;
  }
  EXPECT_EQ(find(specs, kPlay)->kind, "play");
  EXPECT_EQ(find(specs, kStopPlayer)->kind, "danger");
  EXPECT_EQ(find(specs, kLanguage)->cls, ControlClass::kLanguage);
  // The glyph-only button says what it does in its tooltip.
  EXPECT_EQ(find(specs, kWindowSize)->tooltip, "Размер окна по умолчанию");
}

TEST(PageLayout, OptionsPageFieldsChecksAndLabels) {
  Settings s = withLinks(0);
  s.Client.Directory = "D:/Игра";
  s.Update.Threads = 12;
  s.Update.KeepArchives = false;
  s.Update.UseCheckCache = true;
  auto specs = page(s, true, 1, 1040, 690, 0);
  const rectCase cases[] = {
      {kClientFolder, 34, 129, 852, 32},    {kBrowseFolder, 902, 129, 104, 32},
      {kDownloadThreads, 34, 229, 440, 32}, {kCheckThreads, 500, 229, 240, 32},
      {kDownloadLimit, 766, 229, 240, 32},  {kKeepArchives, 34, 310, 440, 30},
      {kUseCheckCache, 34, 360, 440, 30},   {kLanguage, 500, 340, 506, 200},
      {kSaveOptions, 34, 587, 210, 42},     {kBack, 260, 587, 140, 42},
  };
  for (const auto& c : cases) {
    const ControlSpec* spec = find(specs, c.id);
    ASSERT_NE(spec, nullptr) << c.id;
    EXPECT_EQ((DeviceRect{spec->x, spec->y, spec->w, spec->h}), (DeviceRect{c.x, c.y, c.w, c.h}))
        << c.id;
  }
  EXPECT_EQ(find(specs, kClientFolder)->caption, "D:\\Игра") << "the folder, in its Windows form";
  EXPECT_EQ(find(specs, kDownloadThreads)->caption, "12");
  EXPECT_EQ(find(specs, kDownloadLimit)->caption, "0") << "no limit";
  EXPECT_FALSE(find(specs, kKeepArchives)->checked);
  EXPECT_TRUE(find(specs, kUseCheckCache)->checked);
  EXPECT_EQ(find(specs, kSaveOptions)->kind, "primary");
  int labels = 0;
  for (const auto& c : specs) {
    if (c.cls != ControlClass::kLabel)
      continue;
    ++labels;
    if (c.caption == "Папка игрового клиента") {
      EXPECT_EQ((DeviceRect{c.x, c.y, c.w, c.h}), (DeviceRect{34, 105, 852, 20}));
    }
  }
  EXPECT_EQ(labels, 6);
}

TEST(PageLayout, LogPageAndThePageWithoutSettings) {
  Settings s = withLinks(3);
  auto log = page(s, true, 2, 1040, 690, 0);
  EXPECT_EQ((DeviceRect{find(log, kLogBox)->x, find(log, kLogBox)->y, find(log, kLogBox)->w,
                        find(log, kLogBox)->h}),
            (DeviceRect{34, 100, 972, 466}));
  EXPECT_EQ(find(log, kStopPlayer)->caption, "Остановить");
  auto missing = page(s, false, 0, 1040, 690, 0);
  EXPECT_EQ(find(missing, kCheckUpdates)->caption, "Повторить загрузку");
  EXPECT_EQ(find(missing, kLogBox), nullptr);
  EXPECT_TRUE(linksOf(missing).empty());
  EXPECT_EQ(find(missing, kBack), nullptr);
  auto missingLog = page(s, false, 2, 1040, 690, 0);
  EXPECT_EQ(find(missingLog, kLogBox)->y, 150);
}

TEST(PageLayout, DeviceRectanglesRoundEachEdgeApart) {
  EXPECT_EQ(ToDevice(34, 105, 210, 42, 1.5), (DeviceRect{51, 158, 315, 63}));
  EXPECT_EQ(ToDevice(34, 105, 210, 42, 1.0), (DeviceRect{34, 105, 210, 42}));
  EXPECT_EQ(ToDevice(38, 647, 175, 200, 1.25), (DeviceRect{48, 809, 219, 250}));
}

// On every page and at every window size the player can get, from the
// smallest a small screen allows at 150 % to the default, no two controls
// overlap and each lies inside the client area (the language list's height
// includes its drop-down, so only its closed box counts).
TEST(PageLayout, NoControlsOverlapOnAnyPageAtAnySize) {
  Settings s = withLinks(6);
  struct size {
    int w, h;
  };
  const size sizes[] = {{1366 * 2 / 3, 728 * 2 / 3}, {877, 444}, {930, 640}, {1040, 690}};
  for (const auto& sz : sizes) {
    for (int number : {0, 1, 2}) {
      for (bool loaded : {true, false}) {
        SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h) + " page " +
                     std::to_string(number) + (loaded ? "" : " without settings"));
        auto specs = page(s, loaded, number, sz.w, sz.h, 60);
        auto boxOf = [](const ControlSpec& c) {
          int h = c.cls == ControlClass::kLanguage ? 32 : c.h;
          return DeviceRect{c.x, c.y, c.w, h};
        };
        for (std::size_t i = 0; i < specs.size(); ++i) {
          DeviceRect a = boxOf(specs[i]);
          EXPECT_GE(a.x, 0) << specs[i].caption;
          EXPECT_GE(a.y, 0) << specs[i].caption;
          EXPECT_LE(a.x + a.w, sz.w) << specs[i].caption;
          EXPECT_LE(a.y + a.h, sz.h) << specs[i].caption;
          for (std::size_t j = i + 1; j < specs.size(); ++j) {
            DeviceRect b = boxOf(specs[j]);
            bool apart =
                a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + a.h <= b.y || b.y + b.h <= a.y;
            EXPECT_TRUE(apart) << "'" << specs[i].caption << "' and '" << specs[j].caption << "'";
          }
        }
      }
    }
  }
}

TEST(PageLayout, PlayStaysOnA1366By768ScreenAt150Percent) {
  // The window is clamped to the work area (1366 × 728 less its frame): the
  // client is at most 910 × 485 logical pixels at 150 %.
  Settings s = withLinks(6);
  const int W = 1366 * 2 / 3, H = 728 * 2 / 3;
  auto specs = page(s, true, 0, W, H, 60);
  for (const auto& c : specs) {
    if (c.cls == ControlClass::kLabel)
      continue;
    EXPECT_GE(c.x, 0) << c.id;
    EXPECT_LE(ToDevice(c.x, c.y, c.w, c.h, 1.5).x + ToDevice(c.x, c.y, c.w, c.h, 1.5).w, 1366)
        << c.id;
    if (c.cls != ControlClass::kLanguage) {
      EXPECT_LE(c.y + c.h, H) << c.id;
    }
  }
}

// The options page keeps its closing remark at every size, between the
// last row and the Save button.
TEST(PageLayout, TheOptionsRemarkStaysInALowWindow) {
  Settings s = withLinks(0);
  for (int H : {444, 485, 599, 690}) {
    SCOPED_TRACE(H);
    auto specs = page(s, true, 1, 877, H, 0);
    const ControlSpec* remark = nullptr;
    for (const auto& c : specs) {
      if (c.cls == ControlClass::kLabel && c.caption == kOptionsRemark)
        remark = &c;
    }
    ASSERT_NE(remark, nullptr);
    EXPECT_GE(remark->h, 18) << "no room for one line of the remark";
    EXPECT_GE(remark->y, find(specs, kUseCheckCache)->y + find(specs, kUseCheckCache)->h);
    EXPECT_LE(remark->y + remark->h, find(specs, kSaveOptions)->y);
  }
}

// The three number fields share their row so that each keeps room for its
// caption on one line, down to the narrowest window a small screen gives.
TEST(PageLayout, TheNumberFieldsKeepRoomForTheirCaptions) {
  Settings s = withLinks(0);
  for (int W : {877, 910, 1040, 1300}) {
    SCOPED_TRACE(W);
    auto specs = page(s, true, 1, W, 444, 0);
    const ControlSpec* row[] = {find(specs, kDownloadThreads), find(specs, kCheckThreads),
                                find(specs, kDownloadLimit)};
    for (const ControlSpec* f : row) {
      ASSERT_NE(f, nullptr);
      EXPECT_GE(f->w, 220) << f->id;
    }
    EXPECT_EQ(row[2]->x + row[2]->w, W - 34);
  }
}

// Line heights as a 150 % screen measures the default theme's fonts.
constexpr LauncherLines kLines{49, 22, 22};

// An attention text of `chars` characters at about 7 pixels each, in lines of 19.
std::function<int(int)> attentionOf(int chars) {
  return [chars](int width) { return (chars * 7 + width - 1) / width * 19; };
}

bool inside(const Box& in, const Box& b) {
  return b.x >= in.x && b.y >= in.y && b.x + b.w <= in.x + in.w && b.bottom() <= in.bottom();
}

TEST(MainPage, AtTheDefaultSizeTheTextsStandWhereTheyAlwaysDid) {
  LauncherLayout l = MainPageLayout(1040, 690, kLines, attentionOf(120));
  const std::pair<const char*, std::pair<Box, Box>> cases[] = {
      {"news panel", {l.newsPanel, {34, 94, 670, 376}}},
      {"picture", {l.picture, {36, 96, 666, 372}}},
      {"news title", {l.newsTitle, {62, 126, 614, 84}}},
      {"news text", {l.newsText, {62, 224, 614, 130}}},
      {"subtitle", {l.subtitle, {62, 366, 614, 40}}},
      {"attention panel", {l.attentionPanel, {726, 94, 280, 376}}},
      {"attention title", {l.attentionTitle, {748, 118, 236, 28}}},
      {"attention text", {l.attentionText, {748, 156, 236, 302}}},
      {"status", {l.status, {34, 471, 972, 22}}},
      {"progress", {l.progress, {34, 494, 670, 146}}},
  };
  for (const auto& [name, boxes] : cases) {
    EXPECT_EQ(boxes.first, boxes.second) << name;
  }
  EXPECT_EQ(l.separatorY, 149);
}

// A 1366 × 768 screen at 144 and 150 %: every text keeps room, the status
// line and the progress panel keep their places, and a long attention text
// widens its panel instead of being cut.
TEST(MainPage, ALowWindowShrinksTheNewsNeverTheStatus) {
  for (const auto& [W, H] : {std::pair{884, 444}, {877, 444}, {910, 485}, {930, 640}}) {
    SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H));
    auto attention = attentionOf(150);
    LauncherLayout l = MainPageLayout(W, H, kLines, attention);
    EXPECT_EQ(l.status, (Box{34, H - 219, W - 68, 22}));
    EXPECT_EQ(l.progress, (Box{34, H - 196, W - 370, 146}));
    EXPECT_LE(l.newsPanel.bottom(), l.status.y);
    EXPECT_GE(l.newsTitle.h, kLines.newsTitle);
    EXPECT_GE(l.newsText.h, kLines.newsText) << "the news text is dropped";
    EXPECT_GE(l.newsText.y, l.newsTitle.bottom());
    if (l.subtitle.h > 0) {
      EXPECT_GE(l.subtitle.y, l.newsText.bottom());
    }
    for (const Box& b : {l.newsTitle, l.newsText, l.subtitle, l.picture}) {
      if (b.h > 0) {
        EXPECT_TRUE(inside(l.newsPanel, b)) << b.x << "," << b.y << " " << b.w << "x" << b.h;
      }
    }
    EXPECT_GE(l.attentionText.h, attention(l.attentionText.w)) << "the attention text is cut";
    EXPECT_TRUE(inside(l.attentionPanel, l.attentionText));
    EXPECT_GE(l.newsPanel.w, 300);
    EXPECT_EQ(l.newsPanel.x + l.newsPanel.w + 22, l.attentionPanel.x);
    EXPECT_EQ(l.attentionPanel.x + l.attentionPanel.w, W - 34);
  }
}

// The characters of a UTF-8 text (Cyrillic and Greek take two bytes each).
int codePoints(const std::string& text) {
  return static_cast<int>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The main page of the sample in every language at the three scales, in the
// client each scale gets on the test screens (1032 × 663 at 100 %, a 1366 ×
// 768 screen at 150 %, 1035 × 666 at 200 %): whatever the attention text's
// length in that language makes of the panels above, the status line keeps
// its full row between them and the progress panel, and nothing is laid
// over it.
TEST(MainPage, TheStatusLineKeepsItsRowInEveryLanguageAtEveryScale) {
  struct Client {
    const char* scale;
    int W, H;
  } clients[] = {{"100 %", 1032, 663}, {"150 %", 877, 444}, {"200 %", 1035, 666}};
  for (const auto& language : kLanguageChoices) {
    Settings s = Defaults();
    s.Language = language.code;
    const News attention = s.Attention();
    ASSERT_FALSE(attention.Text.empty()) << language.code;
    for (const Client& c : clients) {
      SCOPED_TRACE(std::string(language.code) + " at " + c.scale);
      LauncherLayout l = MainPageLayout(c.W, c.H, kLines, attentionOf(codePoints(attention.Text)));
      EXPECT_EQ(l.status, (Box{34, c.H - 219, c.W - 68, 22}));
      EXPECT_GE(l.status.h, kLines.subtitle) << "no room for a line of status";
      for (const Box& above : {l.newsPanel, l.attentionPanel, l.picture})
        EXPECT_LE(above.bottom(), l.status.y);
      EXPECT_LE(l.status.bottom(), l.progress.y);
      EXPECT_LE(l.status.x + l.status.w, c.W - 34);
    }
  }
}

TEST(LanguageList, CodesInTheirFixedOrder) {
  EXPECT_EQ(LanguageIndex("ru"), 0);
  EXPECT_EQ(LanguageIndex("el"), 5);
  EXPECT_EQ(LanguageIndex("de"), -1);
  EXPECT_STREQ(kLanguageChoices[1].caption, "EN · English");
}

TEST(ProgressPanel, BarLengthAndCounts) {
  EXPECT_EQ(ProgressBarLength(260, 3, 4), 195);
  EXPECT_EQ(ProgressCounts(3, 4), "3 / 4     •     75%");
  EXPECT_EQ(ProgressBarLength(260, 0, 0), 0);
  EXPECT_EQ(ProgressCounts(0, 0), "0 / 0     •     0%");
  // Never past the end, even if a count runs ahead of its total.
  EXPECT_EQ(ProgressBarLength(260, 9, 4), 260);
}

// The heading and counts line a player reads: nothing ran yet, work that
// failed, work the player stopped, work running and done.
TEST(ProgressPanel, HeadingAndCountsSayWhatHappened) {
  struct Case {
    const char* name;
    ProgressStage stage;
    OperationOutcome outcome;
    std::int64_t done, total;
    const char* title;
    const char* counts;
  } cases[] = {
      {"nothing ran", ProgressStage::kIdle, OperationOutcome::kRunning, 0, 0, "Готов к работе", ""},
      {"failed", ProgressStage::kStopped, OperationOutcome::kFailed, 2, 5, "Ошибка",
       "2 / 5     •     40%"},
      {"failed before counting", ProgressStage::kStopped, OperationOutcome::kFailed, 0, 0, "Ошибка",
       ""},
      {"stopped by the player", ProgressStage::kStopped, OperationOutcome::kCancelled, 1, 4,
       "Остановлено", "1 / 4     •     25%"},
      {"fetching the list", ProgressStage::kFetchingList, OperationOutcome::kRunning, 0, 0,
       "Получение списка", ""},
      {"done", ProgressStage::kDone, OperationOutcome::kDone, 4, 4, "Готово",
       "4 / 4     •     100%"},
  };
  for (const Case& c : cases) {
    Progress p;
    p.Stage = c.stage;
    p.Outcome = c.outcome;
    p.Done = c.done;
    p.Total = c.total;
    EXPECT_EQ(ProgressTitle(p), c.title) << c.name;
    EXPECT_EQ(ProgressCountsLine(p), c.counts) << c.name;
  }
}

TEST(ProgressPanel, SizesAndTransferRate) {
  EXPECT_EQ(HumanSize(1048576), "1024 КБ");
  EXPECT_EQ(HumanSize(1048577), "1.0 МБ");
  EXPECT_EQ(HumanSize(1073741824), "1024.0 МБ");
  EXPECT_EQ(HumanSize(1073741825), "1.0 ГБ");
  EXPECT_EQ(HumanSize(0), "0 КБ");
  // 10 MiB in 4 seconds.
  EXPECT_EQ(TransferText(10 * 1048576, 10 * 1048576 / 4.0), "10.0 МБ  •  2.5 МБ/с");
  // No time measured yet (or a clock that went back): no rate at all.
  EXPECT_EQ(TransferText(10 * 1048576, 0), "");
  EXPECT_EQ(TransferText(10 * 1048576, -5), "");
  EXPECT_EQ(TransferText(0, 100), "");
}

// The heading says the state and the status line the detail: a status that
// only repeats the heading, in whatever language the player reads both, is
// not shown twice; a status that says more is.
TEST(ProgressPanel, TheStatusLineNeverRepeatsTheHeading) {
  for (const auto& language : kLanguageChoices) {
    SCOPED_TRACE(language.code);
    auto shown = [&](const char* t) { return translate(language.code, t); };
    Progress idle;
    Progress done;
    done.Stage = ProgressStage::kDone;
    done.Outcome = OperationOutcome::kDone;
    Progress failed;
    failed.Stage = ProgressStage::kStopped;
    failed.Outcome = OperationOutcome::kFailed;
    const struct {
      const Progress* p;
      const char* status;
      bool shownOnItsLine;
    } cases[] = {
        {&idle, "Готов к работе", false},
        {&done, "Готово", false},
        {&done, "Настройки сохранены", true},
        {&failed, "нет доступа к папке игры", true},
        {&idle, "", false},
    };
    for (const auto& c : cases) {
      const std::string heading = shown(ProgressTitle(*c.p).c_str());
      const std::string status = shown(c.status);
      EXPECT_EQ(StatusLineText(status, heading), c.shownOnItsLine ? status : "") << c.status;
      const std::string spoken = AccessibleProgress(heading, "", "", status);
      EXPECT_EQ(spoken, c.shownOnItsLine ? heading + ". " + status : heading) << c.status;
    }
  }
}

TEST(ProgressPanel, ScreenReadersGetTheTextsThatArePainted) {
  EXPECT_EQ(AccessibleProgress("Загрузка", "3 / 4     •     75%", "", "Готово"),
            "Загрузка. 3 / 4     •     75%. Готово");
  EXPECT_EQ(AccessibleProgress("", "", "", "Не удалось загрузить настройки"),
            "Не удалось загрузить настройки");
}

TEST(Footer, VersionTextAndWidth) {
  EXPECT_EQ(FooterText("1.2.40"), "v1.2.40");
  EXPECT_EQ(FooterText(""), "v");
  EXPECT_EQ(FooterWidth(7, 1.0), 18);
  EXPECT_EQ(FooterWidth(46, 1.0), 48);
  EXPECT_EQ(FooterWidth(70, 1.5), 49);  // 46.67 → 47, + 2
  EXPECT_EQ(FooterWidth(400, 1.0), 110);
}

TEST(Background, CoverAndCropToTheArea) {
  EXPECT_EQ(BackgroundCrop(1920, 1080, 600, 400), (Crop{150, 0, 1620, 1080}));
  EXPECT_EQ(BackgroundCrop(1000, 2000, 600, 400), (Crop{0, 667, 1000, 666}));
  EXPECT_EQ(BackgroundCrop(600, 400, 600, 400), (Crop{0, 0, 600, 400}));
  EXPECT_EQ(BackgroundCrop(0, 400, 600, 400), (Crop{}));
}

TEST(Background, PixelsCompositeOverTheWindowBackground) {
  EXPECT_EQ(CompositeOverBackground(0, 0), 0x24);          // fully transparent
  EXPECT_EQ(CompositeOverBackground(65535, 65535), 0xFF);  // opaque full channel
  EXPECT_EQ(CompositeOverBackground(0, 65535), 0x00);      // opaque zero channel
}

}  // namespace
}  // namespace kestrune::ui
