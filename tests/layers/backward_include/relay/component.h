// A relay header that reaches up into the shell: the layer check refuses it.
#pragma once

#include "shell/channel.h"
