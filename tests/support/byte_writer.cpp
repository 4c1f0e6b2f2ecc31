#include "support/byte_writer.h"
