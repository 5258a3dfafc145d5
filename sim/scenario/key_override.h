// Replacing one scalar of a scenario document before it is read: how a sweep varies a
// value anywhere in the file while every check of the reader still applies to it.
#pragma once

#include <yaml-cpp/yaml.h>

#include "sim/scenario/scenario_reader.h"
#include "sim/scenario/yaml_fields.h"

namespace kavrel::scenario {

// Walks change.path ("a.b[2].c") from root and replaces the scalar found there with
// change.value. Fails (InputError at change.line) when the path is malformed or names no
// scalar of the document.
void ApplyKeyOverride(const YamlFields& fields, YAML::Node& root, const KeyOverride& change);

}  // namespace kavrel::scenario
