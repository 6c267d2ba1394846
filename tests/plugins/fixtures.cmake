# Scenario "accept": one good library per category, a subfolder, and files
# that are not candidates.
vt_fixture_plugin(fx_cam_good DIR accept FILE cam_good CATEGORY camera TYPE GOOD OPTIONS STANDARD)
vt_fixture_plugin(fx_cls_good DIR accept FILE cls_good CATEGORY classifier TYPE CLS)
vt_fixture_plugin(fx_det_good DIR accept FILE det_good CATEGORY detector TYPE DET)
vt_fixture_plugin(fx_vexp_good DIR accept FILE vexp_good CATEGORY video_exporter TYPE VEXP OPTIONS)
vt_fixture_plugin(fx_vreader_good DIR accept FILE vreader_good CATEGORY video_reader TYPE VREADER)
vt_fixture_plugin(fx_sfsolve_good DIR accept FILE sfsolve_good CATEGORY skyfit_solver TYPE SOLVER OPTIONS)
vt_fixture_plugin(fx_cam_isdet DIR accept FILE cam_isdet CATEGORY detector TYPE CAMDET)
vt_fixture_plugin(fx_cam_sub DIR accept/sub FILE cam_sub CATEGORY camera TYPE SUB)
vt_fixture_plugin(fx_cam_deep DIR accept/sub/deeper FILE cam_deep CATEGORY camera TYPE DEEP)
vt_fixture_plugin(fx_cam_upper DIR accept FILE CAM_upper CATEGORY camera TYPE UPPER)
vt_fixture_plugin(fx_cam_ext DIR accept FILE cam_ext CATEGORY camera TYPE EXT SUFFIX .SO)
vt_fixture_plugin(fx_cam_nounderscore DIR accept FILE camnounderscore CATEGORY camera TYPE NOUNDER)
vt_fixture_plugin(fx_vexp_txt DIR accept FILE vexp_text CATEGORY video_exporter TYPE TXT SUFFIX .so.txt)
file(CONFIGURE OUTPUT ${FIXTURE_ROOT}/accept/readme.txt CONTENT "not a plug-in\n")

# Scenario "rejects": every rejection reason, one library each.
vt_fixture_plugin(fx_r_noinfo DIR rejects FILE cam_noinfo CATEGORY camera TYPE A NO_INFO)
vt_fixture_plugin(fx_r_nullinfo DIR rejects FILE cam_nullinfo CATEGORY camera TYPE A NULL_INFO)
vt_fixture_plugin(fx_r_array DIR rejects FILE cam_array CATEGORY camera INFO "[]")
vt_fixture_plugin(fx_r_empty DIR rejects FILE cam_empty CATEGORY camera INFO "{}")
vt_fixture_plugin(fx_r_typenum DIR rejects FILE cam_typenum CATEGORY camera
                  INFO [=[{"category":"camera","type":7}]=])
vt_fixture_plugin(fx_r_major DIR rejects FILE cam_major CATEGORY camera
                  INFO [=[{"category":"camera","type":"MAJOR","api_major":2}]=])
vt_fixture_plugin(fx_r_minhost DIR rejects FILE cam_minhost CATEGORY camera
                  INFO [=[{"category":"camera","type":"MINHOST","min_host_minor":3}]=])
vt_fixture_plugin(fx_r_category DIR rejects FILE cam_category CATEGORY camera
                  INFO [=[{"category":"telescope","type":"SCOPE"}]=])
vt_fixture_plugin(fx_r_nogetter DIR rejects FILE vexp_nogetter CATEGORY video_exporter TYPE NOGET NO_GETTER)
vt_fixture_plugin(fx_r_wronggetter DIR rejects FILE cls_wronggetter CATEGORY classifier TYPE WRONG
                  GETTER det_plugin_get_api_v1)
vt_fixture_plugin(fx_r_getterfail DIR rejects FILE cam_getterfail CATEGORY camera TYPE FAIL GETTER_STATUS 1)
vt_fixture_plugin(fx_r_header DIR rejects FILE cam_header CATEGORY camera TYPE HDR SIZE 4)
vt_fixture_plugin(fx_r_nocreate DIR rejects FILE cam_nocreate CATEGORY camera TYPE NOCREATE NULL_SLOTS 16)
vt_fixture_plugin(fx_r_nofree DIR rejects FILE cam_nofree CATEGORY camera TYPE NOFREE NULL_SLOTS 104)
vt_fixture_plugin(fx_r_det72 DIR rejects FILE det_short CATEGORY detector TYPE SHORT SIZE 72)
vt_fixture_plugin(fx_r_reader DIR rejects FILE vreader_nofps CATEGORY video_reader TYPE NOFPS NULL_SLOTS 80)
vt_fixture_plugin(fx_r_solver DIR rejects FILE sfsolve_nophot CATEGORY skyfit_solver TYPE NOPHOT NULL_SLOTS 72)
vt_fixture_plugin(fx_r_exporter DIR rejects FILE vexp_noabort CATEGORY video_exporter TYPE NOABORT NULL_SLOTS 72)
vt_fixture_plugin(fx_r_classifier DIR rejects FILE cls_nodetect CATEGORY classifier TYPE NODETECT NULL_SLOTS 48)
file(CONFIGURE OUTPUT ${FIXTURE_ROOT}/rejects/cam_broken.so CONTENT "not a shared library\n")

# Scenario "duplicate": the same category and type twice.
vt_fixture_plugin(fx_dup_a DIR duplicate FILE cam_dup_a CATEGORY camera TYPE DUP OPTIONS)
vt_fixture_plugin(fx_dup_b DIR duplicate FILE cam_dup_b CATEGORY camera TYPE DUP)
vt_fixture_plugin(fx_dup_det DIR duplicate FILE det_dup CATEGORY detector TYPE DUP)

# Scenario "sizes": older, newer and odd table sizes and minor versions.
vt_fixture_plugin(fx_s_cam112 DIR sizes FILE cam_112 CATEGORY camera TYPE C112 SIZE 112 OPTIONS)
vt_fixture_plugin(fx_s_cam116 DIR sizes FILE cam_116 CATEGORY camera TYPE C116 SIZE 116 OPTIONS)
vt_fixture_plugin(fx_s_minor0 DIR sizes FILE cam_minor0 CATEGORY camera TYPE MINOR0 MINOR 0 OPTIONS)
vt_fixture_plugin(fx_s_minor1 DIR sizes FILE cam_minor1 CATEGORY camera TYPE MINOR1 MINOR 1 OPTIONS)
vt_fixture_plugin(fx_s_nolist DIR sizes FILE cam_nolist CATEGORY camera TYPE NOLIST
                  NULL_SLOTS 72 80 88 96 104 112)
vt_fixture_plugin(fx_s_optfail DIR sizes FILE cam_optfail CATEGORY camera TYPE OPTFAIL OPTIONS_STATUS 4)
vt_fixture_plugin(fx_s_optnull DIR sizes FILE cam_optnull CATEGORY camera TYPE OPTNULL)
vt_fixture_plugin(fx_s_det80 DIR sizes FILE det_80 CATEGORY detector TYPE D80 SIZE 80 OPTIONS)
vt_fixture_plugin(fx_s_solver200 DIR sizes FILE sfsolve_200 CATEGORY skyfit_solver TYPE S200 SIZE 200 OPTIONS)
vt_fixture_plugin(fx_s_solver88 DIR sizes FILE sfsolve_88 CATEGORY skyfit_solver TYPE S88 SIZE 88 OPTIONS)
vt_fixture_plugin(fx_s_solver_minor1 DIR sizes FILE sfsolve_minor1 CATEGORY skyfit_solver TYPE SM1
                  MINOR 1 OPTIONS)
vt_fixture_plugin(fx_s_newer DIR sizes FILE cam_newer CATEGORY camera
                  INFO [=[{"category":"camera","type":"NEWER","api_minor":7,"min_host_minor":2}]=])
vt_fixture_plugin(fx_s_defaults DIR sizes FILE vreader_defaults CATEGORY video_reader
                  INFO [=[{"category":"video_reader","type":"BARE"}]=])

# Scenario "settings": the back-end choices of the Settings page. Readers and
# solvers named so that the preferred one is not the first by name.
vt_fixture_plugin(fx_set_cls_b DIR settings FILE cls_b CATEGORY classifier TYPE CLSB OPTIONS OPTION_COUNT 2)
vt_fixture_plugin(fx_set_cls_a DIR settings FILE cls_a CATEGORY classifier TYPE CLSA OPTIONS OPTION_COUNT 2)
vt_fixture_plugin(fx_set_cls_plain DIR settings FILE cls_plain CATEGORY classifier TYPE PLAIN)
vt_fixture_plugin(fx_set_vr_area DIR settings FILE vreader_area CATEGORY video_reader TYPE AREAD)
vt_fixture_plugin(fx_set_vr_opencv DIR settings FILE vreader_opencv CATEGORY video_reader TYPE OPENCV OPTIONS OPTION_COUNT 2)
vt_fixture_plugin(fx_set_vr_libav DIR settings FILE vreader_libav CATEGORY video_reader TYPE LIBAV OPTIONS OPTION_COUNT 2)
vt_fixture_plugin(fx_set_sf_a DIR settings FILE sfsolve_a CATEGORY skyfit_solver TYPE ASOLVE)
vt_fixture_plugin(fx_set_sf_default DIR settings FILE sfsolve_default CATEGORY skyfit_solver TYPE DEFAULT OPTIONS OPTION_COUNT 2)
