#include "screen_timeline.h"

#include <algorithm>

namespace {

bool same(const PanelPictures& a, const PanelPictures& b) {
    return a.front_rgb == b.front_rgb && a.back_grey == b.back_grey;
}

// The screen on the panels ends at `now_ns`: it counts when it lasted its refresh and is not the last shown
// screen again.
bool close_current(ScreenTimeline* t, uint64_t now_ns, ScreenShot* shown) {
    if(now_ns - t->current.at_ns < t->current_period) {
        return false;
    }
    if(t->shown_any && same(t->current.pictures, t->last_shown)) {
        return false;
    }
    t->shown_any = true;
    t->last_shown = t->current.pictures;
    *shown = t->current;
    return true;
}

} // namespace

void screen_timeline_start(ScreenTimeline* t, uint64_t front_refresh_ns, uint64_t back_refresh_ns,
                           uint64_t now_ns, const PanelPictures& pictures, const std::string& scene) {
    *t = ScreenTimeline{};
    t->front_refresh_ns = front_refresh_ns;
    t->back_refresh_ns = back_refresh_ns;
    t->started = true;
    t->current.at_ns = now_ns;
    t->current.scene = scene;
    t->current.pictures = pictures;
    t->current_period = std::max(front_refresh_ns, back_refresh_ns);
}

bool screen_timeline_change(ScreenTimeline* t, uint64_t now_ns, bool front, const PanelPictures& pictures,
                            const std::string& scene, ScreenShot* shown) {
    if(!t->started || same(pictures, t->current.pictures)) {
        return false;
    }
    const bool counted = close_current(t, now_ns, shown);
    t->current.at_ns = now_ns;
    t->current.scene = scene;
    t->current.pictures = pictures;
    t->current_period = front ? t->front_refresh_ns : t->back_refresh_ns;
    return counted;
}

bool screen_timeline_end(ScreenTimeline* t, uint64_t now_ns, ScreenShot* shown) {
    if(!t->started) {
        return false;
    }
    t->started = false;
    return close_current(t, now_ns, shown);
}
