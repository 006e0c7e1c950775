// An sRGB ICC profile made by lcms2, for tests that embed a profile.
#ifndef ZEP_TESTS_SUPPORT_ICC_PROFILE_H
#define ZEP_TESTS_SUPPORT_ICC_PROFILE_H

#include <lcms2.h>

#include <string>

inline std::string srgb_profile() {
    cmsHPROFILE h = cmsCreate_sRGBProfile();
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(h, nullptr, &n);
    std::string b(n, '\0');
    cmsSaveProfileToMem(h, b.data(), &n);
    cmsCloseProfile(h);
    return b;
}

#endif
