#pragma once

#include <cstdint>
#include <span>

// Merging notes into one new note. Works in the caller's unit of work, which
// the caller commits (or drops after a failure); used by one thread at a
// time, like the unit of work.
namespace scrivora {

class CTran;

// Makes a new note in the first note's notebook with the tags of all the
// notes, the earliest creation date among those that have one, the first
// title and the first non-empty author, source, source address and source
// application, a copy of every resource, and content made of each note's
// header block and body in list order; updated now. With `delete_sources`
// the notes then go to the trash. The new note's uid, or 0 with the
// thread's error code (INVALID_PARAM for an empty list).
uint32_t MergeNotes(CTran& tran, std::span<const uint32_t> notes, bool delete_sources);

}  // namespace scrivora
