// The engine's stream family: file, memory, temporary-archive, buffered and
// codec-frame streams (see the headers below for each group).
#pragma once

#include "streams/plmStreamsBase.h"
#include "streams/plmStreamsBuffered.h"
#include "streams/plmStreamsCodec.h"
#include "streams/plmStreamsFile.h"
#include "streams/plmStreamsMemory.h"
#include "streams/plmStreamsTemp.h"
