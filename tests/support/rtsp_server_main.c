/* A loopback RTSP server for tests: serves one H.264 MP4 file at /live on
 * 127.0.0.1, optionally behind Basic or Digest credentials and limited to one
 * lower transport. Once it listens it writes its port to the ready file.
 *
 *   vt_rtsp_test_server MEDIA READY_FILE PORT AUTH PROTOCOLS [USER PASSWORD]
 *
 * PORT 0 lets the system pick one; AUTH is none, basic or digest; PROTOCOLS
 * is all, tcp or udp. */
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

static int Usage(void) {
    fprintf(stderr, "usage: vt_rtsp_test_server MEDIA READY_FILE PORT none|basic|digest all|tcp|udp [USER PASSWORD]\n");
    return 2;
}

static gboolean ParseProtocols(const char* text, GstRTSPLowerTrans* out) {
    if (strcmp(text, "all") == 0)
        *out = GST_RTSP_LOWER_TRANS_UDP | GST_RTSP_LOWER_TRANS_TCP;
    else if (strcmp(text, "tcp") == 0)
        *out = GST_RTSP_LOWER_TRANS_TCP;
    else if (strcmp(text, "udp") == 0)
        *out = GST_RTSP_LOWER_TRANS_UDP;
    else
        return FALSE;
    return TRUE;
}

/* Written under another name first, so a reader never sees half a number. */
static gboolean WriteReadyFile(const char* path, int port) {
    gchar* partial = g_strconcat(path, ".part", NULL);
    gchar* text = g_strdup_printf("%d\n", port);
    gboolean ok = g_file_set_contents(partial, text, -1, NULL) && rename(partial, path) == 0;
    g_free(text);
    g_free(partial);
    return ok;
}

static GstRTSPAuth* MakeAuth(const char* method, const char* user, const char* password, GstRTSPMediaFactory* factory) {
    GstRTSPAuth* auth = gst_rtsp_auth_new();
    GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "viewer", NULL);
    if (strcmp(method, "digest") == 0) {
        gst_rtsp_auth_add_digest(auth, user, password, token);
        gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_DIGEST);
    } else {
        gchar* basic = gst_rtsp_auth_make_basic(user, password);
        gst_rtsp_auth_add_basic(auth, basic, token);
        gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_BASIC);
        g_free(basic);
    }
    gst_rtsp_token_unref(token);
    gst_rtsp_media_factory_add_role(factory, "viewer", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
                                    GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, NULL);
    return auth;
}

int main(int argc, char** argv) {
    /* A test that dies without stopping its server takes the server along. */
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) return 1;
    gst_init(&argc, &argv);
    if (argc != 6 && argc != 8) return Usage();
    const char* media = argv[1];
    const char* ready = argv[2];
    const char* port = argv[3];
    const char* method = argv[4];
    GstRTSPLowerTrans protocols;
    if (!ParseProtocols(argv[5], &protocols)) return Usage();
    const gboolean secured = strcmp(method, "none") != 0;
    if (secured && (argc != 8 || (strcmp(method, "basic") != 0 && strcmp(method, "digest") != 0))) return Usage();
    if (strchr(media, '"')) return Usage();

    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    GstRTSPServer* server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server, "127.0.0.1");
    gst_rtsp_server_set_service(server, port);

    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    gchar* launch = g_strdup_printf(
        "( filesrc location=\"%s\" ! qtdemux ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=1 )", media);
    gst_rtsp_media_factory_set_launch(factory, launch);
    g_free(launch);
    gst_rtsp_media_factory_set_protocols(factory, protocols);
    if (secured) {
        GstRTSPAuth* auth = MakeAuth(method, argv[6], argv[7], factory);
        gst_rtsp_server_set_auth(server, auth);
        g_object_unref(auth);
    }
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    gst_rtsp_mount_points_add_factory(mounts, "/live", factory);
    g_object_unref(mounts);

    if (gst_rtsp_server_attach(server, NULL) == 0) {
        fprintf(stderr, "vt_rtsp_test_server: cannot listen on 127.0.0.1:%s\n", port);
        return 1;
    }
    if (!WriteReadyFile(ready, gst_rtsp_server_get_bound_port(server))) {
        fprintf(stderr, "vt_rtsp_test_server: cannot write %s\n", ready);
        return 1;
    }
    g_main_loop_run(loop);
    return 0;
}
