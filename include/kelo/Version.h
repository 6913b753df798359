#pragma once
/// @file Version.h
/// The SDK's version, known when the game is compiled.
///
/// The numbers follow semantic versioning: a game built against 1.x keeps
/// building and working with every later 1.y.

/// Major version: changes when the public API changes incompatibly.
#define KELO_VERSION_MAJOR 1
/// Minor version: changes when the public API gains something.
#define KELO_VERSION_MINOR 0
/// Patch version: changes for fixes that leave the public API as it is.
#define KELO_VERSION_PATCH 0
/// The three numbers as text, "MAJOR.MINOR.PATCH".
#define KELO_VERSION_STRING "1.0.0"
