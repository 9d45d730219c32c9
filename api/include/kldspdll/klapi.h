// Linkage of the board API library's exports.
#pragma once

#define KLDSP_API __attribute__((visibility("default")))
