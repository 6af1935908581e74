// The TLS stream of secure WebSockets, over a memory BIO pair, and the check of
// the server's certificate chain.
#include "net/websocket.h"

#include "core/console.h"
#include "core/support.h"
#include "net/zz_socket.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <sys/socket.h>

namespace {

// One size serves both halves of the BIO pair and both staging buffers, so a full stage can always
// fit into an empty BIO.
constexpr size_t kTLSBuffer = 65536;

// Shared by the streams and counted by g_sslStreams: the first constructor creates it and the
// destructor that brings the count to 0 frees it.
SSL_CTX* g_sslContext = nullptr;
int g_sslStreams = 0;

// The text is printed by length, and the result 1 tells ERR_print_errors_cb to go on with the next
// queued error.
int LogSSLErrorsCallback(const char* text, size_t length, void*) {
    dbg_csol->Output("%.*s\n", static_cast<int>(length), text);
    return 1;
}
void LogSSLErrors() { ERR_print_errors_cb(LogSSLErrorsCallback, nullptr); }

// Judges the chain the server sent: trusted by the system's roots (no network
// fetches), then issued for the host set on the connection.
int verifySSLCertificateChainApple(X509_STORE_CTX* context, void*) {
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
    // Chain first, without the host; then the host on its own.
    char* host = nullptr;
    // The host is copied because clearing it on the parameter below frees the string that h points
    // to.
    if (const char* h = X509_VERIFY_PARAM_get0_host(param, 0)) host = OPENSSL_strdup(h);
    // With no host set, X509_verify_cert judges the chain alone, so an untrusted chain and a wrong
    // name get separate messages.
    X509_VERIFY_PARAM_set1_host(param, nullptr, 0);
    const int trusted = X509_verify_cert(context);
    int result = 0;
    if (trusted != 1) {
        dbg_csol->Output("verifySSLCertificateChainApple: Certificate not trusted\n");
    } else {
        X509* leaf = X509_STORE_CTX_get0_cert(context);
        if (host != nullptr && leaf != nullptr &&
            X509_check_host(leaf, host, 0, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1) {
            result = 1;
        } else {
            dbg_csol->Output("verifySSLCertificateChainApple: Certificate trusted, but ID check failed\n");
            // X509_verify_cert has left the context's error at OK here, so the mismatch is
            // recorded by hand for whoever reads the verify result.
            X509_STORE_CTX_set_error(context, X509_V_ERR_HOSTNAME_MISMATCH);
        }
    }
    // Puts the connection's host back as it was before the check and releases the copy.
    if (host != nullptr) {
        X509_VERIFY_PARAM_set1_host(param, host, 0);
        OPENSSL_free(host);
    }
    // 1 accepts the certificate. Under SSL_VERIFY_PEER a 0 makes OpenSSL abort the handshake.
    return result;
}

SSL_CTX* createSSLContext() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) {
        dbg_csol->Output("Unable to create SSL_CTX.\n");
        LogSSLErrors();
        return nullptr;
    }
    SSL_CTX_set_default_verify_paths(ctx);
    // This callback replaces OpenSSL's own verification step entirely, which is why it has to call
    // X509_verify_cert itself.
    SSL_CTX_set_cert_verify_callback(ctx, verifySSLCertificateChainApple, nullptr);
    return ctx;
}

}  // namespace

// A failed context is tolerated here, since InitiateConnection tries again. The count rises either
// way, to match the destructor's decrement.
RawWebSocketClientSSLStream::RawWebSocketClientSSLStream(zzSocket* socket, const std::string& host)
    : m_pSocket(socket), m_host(host) {
    if (g_sslContext == nullptr) g_sslContext = createSSLContext();
    ++g_sslStreams;
}

// SSL_free also releases the internal BIO half handed over by SSL_set_bio, so just the network
// half is freed separately. The context goes after the SSL object made from it.
RawWebSocketClientSSLStream::~RawWebSocketClientSSLStream() {
    if (m_pNetworkBIO != nullptr) BIO_free(m_pNetworkBIO);
    if (m_pSSL != nullptr) SSL_free(m_pSSL);
    if (--g_sslStreams == 0 && g_sslContext != nullptr) {
        SSL_CTX_free(g_sslContext);
        g_sslContext = nullptr;
    }
}

int RawWebSocketClientSSLStream::LiveStreams() { return g_sslStreams; }

// Builds the SSL object and its BIO pair without exchanging any bytes. Answers 0 when ready for
// SSL_connect, or 2 on failure, the code ProcessConnection passes on.
int RawWebSocketClientSSLStream::InitiateConnection() {
    const int id = m_pSocket->m_id;
    if (g_sslContext == nullptr) g_sslContext = createSSLContext();
    if (g_sslContext == nullptr || (m_pSSL = SSL_new(g_sslContext)) == nullptr) {
        dbg_csol->Output("Socket(%d): Unable to create SSL instance.\n", id);
        return 2;
    }
    // Sends the host name in the TLS greeting (SNI), so a server with several sites can choose the
    // matching certificate.
    if (SSL_set_tlsext_host_name(m_pSSL, m_host.c_str()) != 1) {
        dbg_csol->Output("Socket(%d): Unable to set SSL connection hostname.\n", id);
        return 2;
    }
    SSL_set_verify(m_pSSL, SSL_VERIFY_PEER, nullptr);
    X509_VERIFY_PARAM* param = SSL_get0_param(m_pSSL);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // The verify callback reads this host back from the parameter; without it the callback would
    // refuse even a trusted chain.
    if (X509_VERIFY_PARAM_set1_host(param, m_host.c_str(), 0) != 1) {
        dbg_csol->Output("Socket(%d): Unable to set X509 host for cerificate verification.\n", id);
        return 2;
    }
    BIO* internal = nullptr;
    if (BIO_new_bio_pair(&internal, kTLSBuffer, &m_pNetworkBIO, kTLSBuffer) != 1) {
        dbg_csol->Output("Socket(%d): Unable to create BIO pair for SSL connection.\n", id);
        return 2;
    }
    // The same half serves for reading and writing, and the SSL object now owns it. The network
    // half stays with the stream, which pumps it.
    SSL_set_bio(m_pSSL, internal, internal);
    m_inbound.assign(kTLSBuffer, 0);
    m_outbound.assign(kTLSBuffer, 0);
    return 0;
}

// Moves bytes from the socket through m_inbound into the BIO, repeating until neither step makes
// progress. Bytes the BIO has no room for stay staged for the next call.
void RawWebSocketClientSSLStream::PumpInbound() {
    if (m_pNetworkBIO == nullptr) return;
    for (;;) {
        bool moved = false;
        if (m_inboundHeld > 0) {
            const int n = BIO_write(m_pNetworkBIO, m_inbound.data(), static_cast<int>(m_inboundHeld));
            if (n > 0) {
                // The BIO may take just a part: if it accepts 40000 of 65536 bytes, the remaining
                // 25536 slide to the front and keep their order.
                memmove(m_inbound.data(), m_inbound.data() + n, m_inboundHeld - static_cast<size_t>(n));
                m_inboundHeld -= static_cast<size_t>(n);
                moved = true;
            }
        }
        if (m_inboundHeld < m_inbound.size() && m_pSocket->Peek() > 0) {
            const int n = m_pSocket->Read(m_inbound.data() + m_inboundHeld,
                                          static_cast<int>(m_inbound.size() - m_inboundHeld), MSG_DONTWAIT);
            if (n > 0) {
                m_inboundHeld += static_cast<size_t>(n);
                moved = true;
            }
        }
        if (!moved) return;
    }
}

// The reverse path: encrypted bytes go from the BIO through m_outbound to the socket. What the
// socket does not take stays staged, so a later pump must run to send it.
void RawWebSocketClientSSLStream::PumpOutbound() {
    if (m_pNetworkBIO == nullptr) return;
    for (;;) {
        bool moved = false;
        if (m_outboundHeld < m_outbound.size()) {
            const int n = BIO_read(m_pNetworkBIO, m_outbound.data() + m_outboundHeld,
                                   static_cast<int>(m_outbound.size() - m_outboundHeld));
            if (n > 0) {
                m_outboundHeld += static_cast<size_t>(n);
                moved = true;
            }
        }
        if (m_outboundHeld > 0) {
            const int n = m_pSocket->Write(m_outbound.data(), static_cast<int>(m_outboundHeld));
            if (n > 0) {
                memmove(m_outbound.data(), m_outbound.data() + n, m_outboundHeld - static_cast<size_t>(n));
                m_outboundHeld -= static_cast<size_t>(n);
                moved = true;
            }
        }
        if (!moved) return;
    }
}

int RawWebSocketClientSSLStream::ProcessConnection() {
    const int id = m_pSocket->m_id;
    if (m_pSSL == nullptr) {
        // The handshake clock starts at the first call rather than at construction, and covers all
        // later calls until SSL_connect succeeds.
        m_handshakeStart = Timing_Time();
        if (InitiateConnection() != 0) return 2;
    }
    // The timeout is scaled by 1000 to the clock's unit: a setting of 4000 allows a difference of
    // up to 4000000.
    if (Timing_Time() - m_handshakeStart > static_cast<int64_t>(g_network_connect_timeout) * 1000) {
        dbg_csol->Output("Socket(%d): SSL handshake expired (start=%lld, now=%lld).\n", id,
                         static_cast<long long>(m_handshakeStart), static_cast<long long>(Timing_Time()));
        return 2;
    }
    PumpInbound();
    // SSL_get_error also looks at the thread's error queue, so a stale entry from another
    // connection could turn a mere wait into a failure.
    ERR_clear_error();
    const int r = SSL_connect(m_pSSL);
    if (r == 1) {
        // The client's last handshake bytes may still sit in the BIO when SSL_connect succeeds;
        // the server needs them to finish its side.
        PumpOutbound();
        return 1;
    }
    const int e = SSL_get_error(m_pSSL, r);
    // Not an error: the handshake needs another exchange. Whatever SSL_connect produced is sent,
    // and the next call resumes it.
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        PumpOutbound();
        return 0;
    }
    dbg_csol->Output("Socket(%d): SSL handshake failed.\n", id);
    LogSSLErrors();
    PumpOutbound();  // the alert, so the peer learns why
    return 2;
}

int RawWebSocketClientSSLStream::Read(void* buffer, int size) {
    if (m_pSSL == nullptr) {
        dbg_csol->Output("RawWebSocketClientSSLStream::Read() called with null m_ssl - connection not ready?\n");
        return -1;
    }
    PumpInbound();
    const int n = SSL_read(m_pSSL, buffer, size);
    // Reading can itself produce protocol bytes, such as an alert or a key update answer, and
    // these must leave through the socket too.
    PumpOutbound();
    return n;
}

bool RawWebSocketClientSSLStream::ReadWaiting() {
    if (m_pSSL == nullptr) return false;
    PumpInbound();
    if (SSL_pending(m_pSSL) > 0) return true;
    // SSL_pending counts just bytes already decrypted. The peek makes OpenSSL process a waiting
    // record without consuming its data, so the second SSL_pending sees it and a later Read still
    // gets it.
    char peek[4];
    ERR_clear_error();
    SSL_peek(m_pSSL, peek, sizeof(peek));
    return SSL_pending(m_pSSL) > 0;
}

int RawWebSocketClientSSLStream::Write(const void* data, int size) {
    if (m_pSSL == nullptr) return -1;
    // Empties the BIO first, to give SSL_write room for the new record. The pump after it sends
    // that record in the same call.
    PumpOutbound();
    const int n = SSL_write(m_pSSL, data, size);
    if (n > 0) PumpOutbound();
    return n;
}
