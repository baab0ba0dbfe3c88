// Which screens of a run count as shown: a screen has to stay up for one refresh of the panel whose change
// began it, and a shown screen that repeats the last one is no new screen.

#include "screen_timeline.h"

#include "led_matrix_model.h"
#include "ssd1320_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint64_t kFront = 432000;  // ns, the matrix's scan over 24 lines
constexpr uint64_t kBack = 10000000; // ns, the OLED's frame

// A screen of both panels, each filled with one level: "f3b1" is the front at 3, the back at 1.
PanelPictures screen(int front, int back) {
    PanelPictures p;
    p.front_rgb.assign(LED_MATRIX_WIDTH * LED_MATRIX_HEIGHT * 3, (uint8_t)front);
    p.back_grey.assign(SSD1320_MODEL_WIDTH * SSD1320_MODEL_HEIGHT, (uint8_t)back);
    return p;
}

std::string name_of(const PanelPictures& p) {
    return "f" + std::to_string(p.front_rgb[0]) + "b" + std::to_string(p.back_grey[0]);
}

struct Change {
    uint64_t at_us;
    bool front; // which panel's change it is
    int front_level;
    int back_level;
};

struct Shown {
    uint64_t at_us;
    std::string screen;
    std::string scene;
    bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << s.screen << "@" << s.at_us << "us/" << s.scene;
}

TEST(ScreenTimeline, KeepsTheScreensThatLastedTheirPanelsRefresh) {
    const struct {
        const char* what;
        std::vector<Change> changes;
        uint64_t end_us;
        std::vector<Shown> shown;
    } cases[] = {
        {"the dark screen at power-on has to last the longer refresh, the OLED's frame",
         {{9999, true, 1, 0}},
         20000,
         {{9999, "f1b0", "s1"}}},
        {"a front change that lasts one scan counts, one shorter does not",
         {{20000, true, 1, 0}, {20432, true, 2, 0}, {20863, true, 3, 0}},
         40000,
         {{0, "f0b0", "s0"}, {20000, "f1b0", "s1"}, {20863, "f3b0", "s3"}}},
        {"the front written while the back waits for its frame: the mixed screen counts only when it lasted "
         "a "
         "scan; the back's change has to last a whole frame",
         {{20000, true, 1, 0},
          {20300, false, 1, 1},
          {29000, false, 1, 2},
          {40000, true, 2, 2},
          {40500, false, 2, 3}},
         51000,
         {{0, "f0b0", "s0"}, {29000, "f1b2", "s3"}, {40000, "f2b2", "s4"}, {40500, "f2b3", "s5"}}},
        {"a screen that comes back after a flash of something else is no new screen",
         {{20000, true, 1, 0}, {30000, true, 2, 0}, {30100, true, 1, 0}, {50000, true, 3, 0}},
         60000,
         {{0, "f0b0", "s0"}, {20000, "f1b0", "s1"}, {50000, "f3b0", "s4"}}},
        {"a change to the same pictures changes nothing, not even the time the screen began",
         {{20000, true, 1, 0}, {20400, false, 1, 0}, {20500, true, 2, 0}},
         30000,
         {{0, "f0b0", "s0"}, {20000, "f1b0", "s1"}, {20500, "f2b0", "s3"}}},
        {"the last screen counts when it lasted until the end",
         {{20000, false, 0, 1}},
         29999,
         {{0, "f0b0", "s0"}}},
    };
    for(const auto& c : cases) {
        ScreenTimeline t;
        screen_timeline_start(&t, kFront, kBack, 0, screen(0, 0), "s0");
        std::vector<Shown> seen;
        ScreenShot shot;
        int n = 0;
        for(const Change& ch : c.changes) {
            const std::string scene = "s" + std::to_string(++n);
            if(screen_timeline_change(&t, ch.at_us * 1000, ch.front, screen(ch.front_level, ch.back_level),
                                      scene, &shot)) {
                seen.push_back({shot.at_ns / 1000, name_of(shot.pictures), shot.scene});
            }
        }
        if(screen_timeline_end(&t, c.end_us * 1000, &shot)) {
            seen.push_back({shot.at_ns / 1000, name_of(shot.pictures), shot.scene});
        }
        EXPECT_EQ(seen, c.shown) << c.what;
    }
}

} // namespace
