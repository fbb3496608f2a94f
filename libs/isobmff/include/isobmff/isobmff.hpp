// Our QuickTime / ISO base media file reader. Include this one header for all of it.
//
//   movie.hpp         open_file(path), parse_fd(fd), parse(bytes) → Movie: brand, movie header
//                     (duration, time scale), every track in file order (its position is the
//                     track index FFmpeg's stream map uses).
//   stream.hpp        Track::stream: duration, time base, size, codec name and configuration,
//                     sample rate, channel layout code, colour values, pixel-format guess.
//   sample_entry.hpp  Track::sample_entries: visual ('fiel', 'colr', avcC/hvcC) and sound
//                     (QuickTime versions 0–2, PCM format, 'esds', ALAC cookie, 'chan', 'chnl').
//   sample_table.hpp  the raw tables, fragment samples, SampleWalk (decode order) and
//                     sample_at(index).
//   edits.hpp         Edit (empty, dwell, normal with rate), effective_edits (with the default
//                     edit), map_through_edit / map_through_edits onto the movie timeline.
//   audio_specific_config.hpp  the AAC decoder configuration an 'esds' carries.
//   fourcc.hpp        FourCC, and the ProRes sample entry formats.
//
// Everything is plain data once opened: a Movie holds no file handle and may be shared between
// threads for reading. Failures are English sentences (qc::Result), never exceptions.
#pragma once

#include "isobmff/audio_specific_config.hpp"
#include "isobmff/edits.hpp"
#include "isobmff/fourcc.hpp"
#include "isobmff/movie.hpp"
#include "isobmff/sample_entry.hpp"
#include "isobmff/sample_table.hpp"
#include "isobmff/stream.hpp"
