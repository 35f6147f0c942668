// Hands the runs' step records to the fault picture and opens its window. The picture counts whether
// the window is open or not, so it can be opened after a run.
#include "app/Fehlerbild.h"

#include <cstring>
#include <ctime>

#include "app/Mithoerer.h"
#include "app/Ohmstaffel.h"
#include "view/view.h"

static int ImLauf;
static long long LetzterZyklus;
static double ZyklusBeginn;

static double Jetzt(void) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

static view::Verdict Urteil(int urteil) {
    if (urteil == SATZ_GLEICH)
        return view::Verdict::equal;
    if (urteil == SATZ_ABWEICHUNG)
        return view::Verdict::mismatch;
    return view::Verdict::failed;
}

static void Hoeren(const Schrittsatz* s) {
    view::FaultPicture& bild = view::fault_picture();
    switch (s->art) {
    case SATZ_LAUF:
        // The continuous reading sets nothing: the last run's picture stays.
        ImLauf = std::strcmp(s->aktivitaet, "Testlauf") == 0 || std::strcmp(s->aktivitaet, "Dauertest") == 0;
        if (ImLauf)
            bild.begin_run(s->aktivitaet, s->stellen, s->anzahl);
        LetzterZyklus = 0;
        break;
    case SATZ_ZYKLUS:
        if (ImLauf)
            bild.set_planned(s->anzahl); // a plan committed during the run counts from here
        break;
    case SATZ_SCHRITT:
        if (!ImLauf)
            break;
        if (s->zyklus != LetzterZyklus) { // the clock once a cycle, not once a step
            LetzterZyklus = s->zyklus;
            ZyklusBeginn = Jetzt();
        }
        bild.step(s->zyklus, s->gesendet, s->gelesen, s->status_senden, s->status_lesen, Urteil(s->urteil),
                  ZyklusBeginn);
        break;
    case SATZ_ENDE:
        if (ImLauf)
            bild.end_run();
        ImLauf = 0;
        break;
    default:
        break;
    }
}

static const int Eingerichtet = (ProtokollMithoeren(Hoeren), 1);

void CB_Fehlerbild(int, int, void*, int) {
    (void)Eingerichtet;
    view::show_fault_picture(Stellen);
}

void FehlerbildSchluss(void) {
    view::close_fault_picture();
}
