// Filer: reading and writing components as form text (files ending in .form).
// The format is described in docs/form-format.md; FormReader.h and
// FormWriter.h hold the two directions.
#pragma once

#include "FormReader.h"
#include "FormWriter.h"
