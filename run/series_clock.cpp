/*
 * Keeps picture starts tied to a fixed grid, so lateness does not add up.
 */
#include "run/series_clock.h"

long long series_next_start(SeriesClock& clock, long long now_ms) {
    const long long next = clock.start_ms + (clock.slot + 1) * clock.every_ms;
    if (now_ms < next) {
        ++clock.slot;
        return next;
    }
    // Rounds down: start 0, every 1000, now 2500 gives slot 2, next grid time 3000.
    clock.slot = (now_ms - clock.start_ms) / clock.every_ms;
    return now_ms;
}
