// A relay header that climbs into the shell by a relative path, which names
// no folder first: the layer check refuses it all the same.
#pragma once

#include "../shell/channel.h"
