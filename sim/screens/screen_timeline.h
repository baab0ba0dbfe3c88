#pragma once
// Which pictures of the two displays a run showed, as a person would have seen them. The screen is the pair
// of panels; it changes whenever one panel's picture changes. A screen counts as shown when it stayed up
// for at least one refresh of the panel whose change began it (the matrix's scan over its lines, the OLED's
// frame): anything shorter never reached the glass whole, such as a panel written while the other one
// waits for its own refresh, or the steps of a change made in several transfers. A shown screen that
// repeats the last shown one (the two pictures equal) is no new screen: the last one only stays longer.
//
// The timeline knows nothing of the models: it is told each change with the time and the pictures.

#include "panel_pictures.h"

#include <stdint.h>

#include <string>

struct ScreenShot {
    uint64_t at_ns = 0; // virtual time at which it appeared
    std::string scene;  // the scene named when it appeared
    PanelPictures pictures;
};

struct ScreenTimeline {
    uint64_t front_refresh_ns = 0;
    uint64_t back_refresh_ns = 0;
    bool started = false;
    ScreenShot current;          // on the panels now
    uint64_t current_period = 0; // the refresh it has to last
    bool shown_any = false;
    PanelPictures last_shown; // the last screen that counted
};

// The screen at the start of the recording: it has to last the longer of the two refreshes.
void screen_timeline_start(ScreenTimeline* timeline, uint64_t front_refresh_ns, uint64_t back_refresh_ns,
                           uint64_t now_ns, const PanelPictures& pictures, const std::string& scene);
// One panel (`front` or the back) may have changed at `now_ns`: `pictures` is what both show now. Returns
// true with the screen that ended in `shown` when it counts as shown; a call that changes nothing returns
// false and leaves the timeline as it was.
bool screen_timeline_change(ScreenTimeline* timeline, uint64_t now_ns, bool front,
                            const PanelPictures& pictures, const std::string& scene, ScreenShot* shown);
// The recording ends at `now_ns`: the screen still up, when it counts as shown.
bool screen_timeline_end(ScreenTimeline* timeline, uint64_t now_ns, ScreenShot* shown);
