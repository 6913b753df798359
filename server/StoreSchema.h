#pragma once
// The schema of each store as a list of migrations: step N (counted from 0)
// takes a database from version N to N + 1. A store records the version it
// reached in schema_version and runs the missing steps at start.
#include <vector>

namespace kelo {

const std::vector<const char*>& sqliteMigrations();
const std::vector<const char*>& postgresMigrations();

}  // namespace kelo
