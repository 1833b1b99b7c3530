#pragma once

// The page at /: all of it in this one answer (no outside script, style or font), so that it
// works with no internet. The picture at six times its size, its pixels kept square and sharp,
// smaller on a narrow screen; the state under it, both renewed as /status.json moves on.
extern const char* const SERVE_PAGE;
