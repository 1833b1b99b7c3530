#pragma once

#include "common/frame.h"

// Makes read_bit play the bits of one clean capture of `frame`, from the start, again and again.
void load_free_port(const FrameBuffer& frame);
long free_port_bits();
