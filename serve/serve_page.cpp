/*
 * Holds the whole browser page as one string: a picture, a state table and a script that keeps
 * both current. The script reads /status.json, writes its fields into the table, and loads the
 * picture again only when the picture's number has changed.
 */
#include "serve/serve_page.h"

// The next look is set only after the last one has ended, so two never overlap, and a failed one
// merely fills the last row and tries again 250 ms later. The number after "?" gives each picture
// an address of its own, which makes the browser load it; serve_reply cuts it off again. An
// every_ms of 2500 reads "one every 2.5 s". A closing parenthesis followed directly by a double
// quote would end this raw string early.
const char* const SERVE_PAGE = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>capture</title>
<style>
body { margin: 0; padding: 8px; background: #202020; color: #e0e0e0;
       font: 16px/1.4 sans-serif; }
#picture { display: block; width: 576px; max-width: 100%; height: auto;
           image-rendering: pixelated; image-rendering: crisp-edges; }
#state { margin: 8px 0; }
#state td { padding: 0 12px 0 0; vertical-align: top; }
a { color: #80b0ff; }
</style>
</head>
<body>
<img id="picture" src="/latest.png" width="576" height="432" alt="the latest picture">
<table id="state">
<tr><td>Picture</td><td id="number">-</td></tr>
<tr><td>Pace</td><td id="pace">-</td></tr>
<tr><td>Port</td><td id="port">-</td></tr>
<tr><td>Way</td><td id="way">-</td></tr>
<tr><td>Last word</td><td id="warning">none</td></tr>
</table>
<p><a href="/latest.png">The latest picture as PNG</a> &middot;
<a href="/latest.bmp">as BMP</a> &middot; <a href="/stream">the stream</a></p>
<script>
"use strict";
let shown = -1;
function put(id, text) { document.getElementById(id).textContent = text; }
async function look() {
  try {
    const answer = await fetch("/status.json", {cache: "no-store"});
    const state = await answer.json();
    put("number", state.picture + (state.pictures > 0 ? " of " + state.pictures : ""));
    put("pace", state.every_ms > 0 ? "one every " + state.every_ms / 1000 + " s"
                                   : "as fast as the device sends");
    put("port", state.port);
    put("way", state.way);
    put("warning", state.warnings.length > 0 ? state.warnings.join("; ") : "none");
    if (state.picture !== shown && state.picture > 0) {
      shown = state.picture;
      document.getElementById("picture").src = "/latest.png?" + shown;
    }
  } catch (error) {
    put("warning", "the camera does not answer");
  }
  setTimeout(look, 250);
}
look();
</script>
</body>
</html>
)";
