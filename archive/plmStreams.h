// The engine's stream family: file, memory, temporary-archive, buffered and
// codec-frame streams (see the headers below for each group).
#pragma once

#include "plmStreamsBase.h"
#include "plmStreamsBuffered.h"
#include "plmStreamsCodec.h"
#include "plmStreamsFile.h"
#include "plmStreamsMemory.h"
#include "plmStreamsTemp.h"
