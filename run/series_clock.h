#pragma once

// When the pictures of a series begin with --every: at the start plus k times the interval. A
// picture that overruns its slot is followed at once, and the slots it overran are not made up.
struct SeriesClock {
    long long start_ms;  // when the first picture's hunt began
    long long every_ms;
    long long slot;  // the last picture's: 0 for the first
};

// When the next picture begins, the last having ended at `now_ms`: the next slot's time, or
// `now_ms` when that has gone by. The clock then stands at the slot that picture takes.
long long series_next_start(SeriesClock& clock, long long now_ms);
