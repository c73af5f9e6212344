// The values a channel's status takes are the contract's, declared beside
// IMessageService::GetStatus in host/channel_interfaces.h: STATUS_CREATED,
// STATUS_STARTING, STATUS_STARTED, STATUS_READY.
#pragma once

#include "host/channel_interfaces.h"
