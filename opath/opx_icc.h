// ICC profiles of object paths: "iccprofiles", the output intents'
// profile ids and the PDF/X checksum checks. Part of the resource layer (a
// colour space's profile id is stored with its resource); the pseudo
// objects reach it through opath_res_hooks.
#ifndef ZEP_OPATH_OPX_ICC_H
#define ZEP_OPATH_OPX_ICC_H

#include "opath/opx_opathpso.h"

// "iccprofiles" and below.
void zep_opath_pso_iccprofiles(imx_opath *ctx, const char *rest, const char *full_path, opath_pso_out *out);
// An output intent's profile id ("/Root/OutputIntents[0]/DestOutputProfile/iccprofileid",
// "pages[0]/OutputIntents[0]/DestOutputProfileRef/iccprofileid"): 1 with the
// number in out when path is registered, else 0.
int zep_opath_pso_intent_profile(imx_opath *ctx, const char *path, opath_pso_out *out);
// PDF/X checks of the first output intent's referenced profile: 1 when its
// checksum equals checksum; the checksum itself
// (IMX_E_UNABLE_RETRIEVE_CHECKSUM without one).
int zep_imx_opath_iccp_x5n_oi_checksum_equal(imx_opath *ctx, const unsigned char checksum[16]);
void zep_imx_opath_iccp_x45_get_binary_checksum(imx_opath *ctx, unsigned char out[16]);
// Builds the ICC profile table once.
void zep_opath_pso_icc_build(imx_opath *ctx);
// Frees the profile cache of the pseudo objects.
void zep_opath_icc_delete(imx_opath *ctx, void *icc);

#endif
