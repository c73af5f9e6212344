// Library code that takes a header of the reference container: refused.
#include "container/message.h"
