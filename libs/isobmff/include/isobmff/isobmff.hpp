// Everything the reader offers: open a movie (movie.hpp), walk a track's samples
// (sample_table.hpp), place them on the movie timeline (edits.hpp).
#pragma once

#include "isobmff/edits.hpp"
#include "isobmff/fourcc.hpp"
#include "isobmff/movie.hpp"
#include "isobmff/sample_entry.hpp"
#include "isobmff/sample_table.hpp"
#include "isobmff/stream.hpp"
