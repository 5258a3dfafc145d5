#include "nodelayer/node_config_source.h"

NodeConfigSource* nodeConfigSource = nullptr;
