#pragma once
// The SDK's version.
#define KELO_VERSION_MAJOR 1
#define KELO_VERSION_MINOR 0
#define KELO_VERSION_PATCH 0
#define KELO_VERSION_STRING "1.0.0"
