#pragma once

namespace launcher::inline platform {

// Hands memory that the process has freed back to the system. After a job
// over tens of thousands of files, the allocator would otherwise keep what
// the job used, in the arena of a thread that has ended, while the next job
// takes fresh memory elsewhere.
void release_free_memory();

// Sets the allocator up for a process that handles tens of thousands of
// small records and a few large texts (files.xml, the inventory) in turn:
// every thread allocates from one shared pool (the launcher runs a thread
// per task and a pool for blocking work, and pools of their own would each
// keep what their thread freed), and large blocks always come straight from
// the system and go back to it when freed, rather than leaving holes among
// the small records that the next job cannot use. What is freed in the heap
// stays there for what comes next until `release_free_memory`. Called once,
// before the process starts its threads.
void tune_allocator();

}  // namespace launcher::inline platform
