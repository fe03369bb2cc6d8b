#pragma once
// Recomputes every active measurement function of one system image in list order and then
// re-applies the measurement-function alarms, so that results and alarm isotherms follow a
// change of the image's conversion (a new emissivity, say). A difference or script function
// asks for a second pass, which recomputes every active function once more; the alarms are
// re-applied once, after the last pass. Script functions get their "MF_Init" call during the
// first recalculation only (both passes of it).
//
// The functions get the pixels only when the infrared record holds the 16-bit pixels its
// header describes (and at least the image the basic data describes); otherwise the
// recalculation goes straight to the alarms.
//
// The recalculator takes no lock: callers serialise runs (measurement calculations share
// process-wide tables) and hold the image in place.

class CSystemImage;

class CMeasureRecalc {
public:
    explicit CMeasureRecalc(CSystemImage* image);

    // Returns 0; nothing is reported.
    unsigned int Recalc(bool allowSecondPass);

    bool IsFirstRun() const { return mFirstRun; }

private:
    // Runs the functions once; true when a second pass is wanted.
    bool RunFunctions();
    void ReapplyAlarms();

    CSystemImage* mSysImage;
    bool mFirstRun = true;
};
