// The results file's life, beneath the rows: open, append, flush and check, close. A failure is told
// in one popup that names the file and the cause, and recording stops; whatever runs goes on.
#pragma once

#include <cstddef>

int DateiOeffnen(const char* path); // after DateiSchliessen: 0, or -1 after the popup
void DateiSchliessen(void);         // every row written and the file checked, then closed
int DateiOffen(void);
// The row goes to the writer thread; the run does not wait for the disk.
void DateiZeile(const char* line, std::size_t length);
// Every row so far written and the file still the one opened, or the popup.
void DateiSichern(void);

// `text` cut to fit `size` bytes, terminated; a null text is empty.
void Kopieren(char* target, std::size_t size, const char* text);
