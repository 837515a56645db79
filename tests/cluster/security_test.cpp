// Authentication of members, clients and users.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <string>

#ifdef KEYVIEW_SANITIZED
#include <sanitizer/allocator_interface.h>
#endif

#include "../host/process.h"
#include "cluster/cluster_settings.h"
#include "host/support/fd.h"
#include "shared.h"

namespace keyview::test {

// Certificates of two authorities, created for each run.
struct certificates {
    certificates() {
        for (const char *ca : {"ca", "other"}) {
            run(in("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" +
                   std::string(ca) + " -keyout " + ca + ".key -out " + ca + ".pem"));
        }
        issue("good", "IP:127.0.0.1", 2);
        issue("named", "DNS:elsewhere.example", 2);
        issue("expired", "IP:127.0.0.1", 0);
        issue("client", "DNS:client", 2);
        issue("foreign", "DNS:client", 2, "other");
    }

    void issue(const std::string &name, const std::string &subject, int days,
               const std::string &ca = "ca") const {
        run(in("openssl req -newkey rsa:2048 -nodes -subj /CN=" + name + " -keyout " + name +
               ".key -out " + name + ".csr && printf 'subjectAltName=" + subject + "' > " + name +
               ".ext && openssl x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca +
               ".key " + "-CAcreateserial -days " + std::to_string(days) + " -extfile " + name +
               ".ext -out " + name + ".pem && chmod 600 *.key"));
    }

    std::string in(const std::string &command) const {
        return "cd " + scratch.path + " && " + command;
    }
    std::string file(const std::string &name) const { return scratch.path + "/" + name; }

    std::vector<std::string> server(const std::string &name) const {
        return {"--cert-file=" + file(name + ".pem"), "--key-file=" + file(name + ".key")};
    }

    scratch_directory scratch;
};

TEST(Security, ServersAreAuthenticated) {
    certificates made;
    setting wait("KEYVIEW_ANSWER_WAIT", "2");
    struct {
        const char *server;
        const char *authority;
        const char *told;  // null without a fault
    } const ROWS[] = {{"good", "ca.pem", nullptr},
                      {"good", "other.pem", "its certificate is not trusted"},
                      {"named", "ca.pem", "its certificate is not for the name 127.0.0.1"},
                      {"expired", "ca.pem", "its certificate has expired"}};
    for (const auto &row : ROWS) {
        SCOPED_TRACE(std::string(row.server) + " " + row.authority);
        etcd_members one(1, made.server(row.server), "https", etcd_members::wait_for::port);
        setting authority(CA_VARIABLE, made.file(row.authority));
        auto open = [&] { open_cluster(one.url()).keys->apply({put("a.b", "v")}); };
        if (row.told == nullptr) {
            EXPECT_NO_THROW(open());
        } else {
            expect_failure(open, failure::registry, row.told, 2);
        }
    }
}

// The connection reports the cause at once, and so does the doctor.
static void expect_tls_fault(const std::string &url, const std::string &told) {
    expect_failure([&] { open_cluster(url); }, failure::registry, told, 1);
    std::string found;
    KEYVIEW_BACKEND_KIND.diagnose(url, [&](const diagnosis &one) { found += one.text + "\n"; });
    EXPECT_NE(found.find(told), found.npos) << found;
    EXPECT_EQ(found.find("no answer"), found.npos) << found;
}

TEST(Security, ClientsAreAuthenticatedByPrivateFiles) {
    certificates made;
    setting authority(CA_VARIABLE, made.file("ca.pem"));
    std::vector<std::string> arguments = made.server("good");
    arguments.insert(arguments.end(),
                     {"--client-cert-auth", "--trusted-ca-file=" + made.file("ca.pem")});
    etcd_members one(1, arguments, "https", etcd_members::wait_for::port);
    auto open = [&] { open_cluster(one.url()); };
    expect_tls_fault(one.url(), "it requires a certificate of this program");
    for (const auto &[name, told] : {std::pair{"expired", "which has expired: renew it"},
                                     {"foreign", "of an authority that the member trusts"}}) {
        setting certificate(CERT_VARIABLE, made.file(std::string(name) + ".pem"));
        setting key(KEY_VARIABLE, made.file(std::string(name) + ".key"));
        expect_tls_fault(one.url(), told);
    }
    setting certificate(CERT_VARIABLE, made.file("client.pem"));
    expect_failure(open, failure::usage, KEY_VARIABLE, 0);
    setting key(KEY_VARIABLE, made.file("client.key"));
    EXPECT_NO_THROW(open());
    run("chmod 644 " + made.file("client.key"));
    expect_failure([&] { open_cluster(one.url("/2")); }, failure::usage, "chmod 600", 0);
}

TEST(Security, AUrlWithTheWrongSchemeIsReported) {
    certificates made;
    setting authority(CA_VARIABLE, made.file("ca.pem"));
    etcd_members plain(1);
    expect_tls_fault("etcds://" + plain.address(0), "it does not speak TLS: use etcd://");
    etcd_members secure(1, made.server("good"), "https", etcd_members::wait_for::port);
    expect_tls_fault("etcd://" + secure.address(0), "it speaks TLS: use etcds://");
}

// The roles of docs/keyview-cluster.md.
TEST(Security, RolesPermitTheirWorkOnly) {
    etcd_members one(1);
    etcdctl(one, "user add root:secret");
    struct {
        const char *role;
        const char *read;  // below the prefix
        const char *write;
    } const ROLES[] = {{"reader", "tree apply kv/", "lk/"},
                       {"operator", "apply", "tree kv/ lk/"},
                       {"importer", "", "tree apply kv/ lk/ journal/"}};
    for (const auto &row : ROLES) {
        std::string role = row.role;
        etcdctl(one, "role add " + role);
        etcdctl(one, "user add " + role + ":secret");
        etcdctl(one, "user grant-role " + role + " " + role);
        for (const auto &[kind, keys] : {std::pair{"read", row.read}, {"readwrite", row.write}}) {
            std::istringstream words(keys);
            for (std::string key; words >> key;) {
                std::string range = key.back() == '/' ? "--prefix=true " : "";
                etcdctl(one,
                        "role grant-permission " + range + role + " " + kind + " /test/" + key);
            }
        }
    }
    etcdctl(one, "auth enable");
    scratch_directory scratch;
    auto as = [&](const std::string &login, const std::string &prefix = "/test") {
        std::string file = scratch.path + "/" + login;
        std::ofstream(file) << login << "\n";
        run("chmod 600 " + file);
        setting its(LOGIN_VARIABLE, file);
        return open_cluster(one.url(prefix), prefix == "/test" && login[0] == 'i'
                                                 ? open_mode::create
                                                 : open_mode::existing);
    };
    backend importer = as("importer:secret");
    std::vector<change> many = {put("a.b", "old")};
    for (int n = 0; n < 300; ++n)
        many.push_back(put("a.k" + std::to_string(n), "v"));
    importer.keys->apply(many);
    backend reader = as("reader:secret");
    backend worker = as("operator:secret");
    auto set_by = [](const backend &who, const std::string &value) {
        auto held =
            who.locks->acquire("LKRT.a", lock_mode::exclusive, 1000, {"a", reach::all_below});
        std::string seen;
        EXPECT_TRUE(held->as_of_grant()->read("a.b", &seen));
        who.keys->set("a.b", value, held.get());
    };
    expect_failure([&] { set_by(reader, "new"); }, failure::denied, "permission denied", 0);
    EXPECT_EQ(value_at(reader, "a.b"), "old");
    set_by(worker, "new");
    EXPECT_EQ(value_at(reader, "a.b"), "new");
    for (change &one_change : many)
        one_change.value += "!";
    expect_failure([&] { worker.keys->apply(many); }, failure::denied, "permission denied", 0);
    expect_failure([&] { as("reader:secret", "/elsewhere"); }, failure::denied, "permission", 0);
    expect_failure([&] { as("reader:wrong"); }, failure::denied, LOGIN_VARIABLE, 0);
    expect_failure([&] { open_cluster(one.url(), open_mode::existing); }, failure::denied,
                   LOGIN_VARIABLE, 0);

    one.kill(0);  // which loses its tokens
    one.start(0);
    one.await_ready(0);
    auto look = [&](int wait_ms) {
        reader.keys->changes_since("a", 1, std::chrono::milliseconds(wait_ms));
    };
    look(500);  // logs in again
    EXPECT_EQ(value_at(worker, "a.b"), "new") << "logs in again";
    etcdctl(one, "--user root:secret role revoke-permission --prefix=true reader /test/kv/");
    // At once, but on a busy machine a short watch ends before it has begun.
    expect_failure([&] { look(5000); }, failure::denied, "permission denied", 0.5);
}

// A hash of this cost takes longer than the first try of any other call.
TEST(Security, ASlowLoginHasTheWholeAnswerWait) {
    etcd_members one(1, {"--bcrypt-cost=13", "--auth-token-ttl=1"});
    required_login root(one);
    std::optional<setting> wait(std::in_place, "KEYVIEW_ANSWER_WAIT", "60");  // of a busy machine
    backend registry = open_cluster(one.url());
    registry.keys->apply({put("a.b", "v")});
    sleep(3);  // until the token has expired
    in_threads(4, [&](int) { EXPECT_EQ(value_at(registry, "a.b"), "v") << "one login for all"; });
    wait.emplace("KEYVIEW_ANSWER_WAIT", "1");
    one.stop(0);
    expect_failure([&] { open_cluster(one.url()); }, failure::registry, "does not answer", 1);
    one.resume(0);
}

TEST(Security, AnExpiredTokenIsRenewedWhileTheLeaderDies) {
    etcd_members three(3, {"--auth-token-ttl=1"});
    required_login root(three);
    backend registry = open_cluster(three.url());
    registry.keys->apply({put("a.b", "v")});
    const std::function<void()> CALLS[] = {
        [&] { EXPECT_EQ(value_at(registry, "a.b"), "v"); },
        [&] { registry.locks->acquire("LKRT.a", lock_mode::exclusive, 0); }};
    for (const auto &call : CALLS) {
        sleep(3);  // until the token has expired
        size_t leader = three.leader();
        three.kill(leader);
        EXPECT_NO_THROW(call());
        three.start(leader);
        three.await_ready(leader);
    }
}

TEST(Security, AUrlThatNamesNoClusterIsRefused) {
    for (const char *port : {"65536", "67915", "0", "", "-1", "1x"}) {
        expect_failure([&] { settings_of("etcd://127.0.0.1:" + std::string(port) + "/x"); },
                       failure::usage, "is no host:port", 0);
    }
    for (const auto &[address, told] : {std::pair{"a:1", "'//' is missing"},
                                        {"//:1", "is no host:port"},
                                        {"//a", "is no host:port"},
                                        {"//a:1,/x", "is no host:port"},
                                        {"//a:1/x y", "printable ASCII"},
                                        {"//a:1/x\x7f", "printable ASCII"}}) {
        expect_failure([url = std::string("etcd:") + address] { settings_of(url); }, failure::usage,
                       told, 0);
    }
    EXPECT_NO_THROW(settings_of("etcd://127.0.0.1:65535/x"));
    EXPECT_EQ(settings_of("etcd://a:1/x//").prefix, "/x");
    EXPECT_EQ(settings_of("etcd://a:1/").prefix, "/keyview");
}

TEST(Security, AFileOfASettingMustBeOne) {
    for (const auto &[path, told] :
         {std::pair{"/nowhere/at/all", "cannot be read"}, {"/tmp", "is no regular file"}})
        expect_failure([file = std::string(path)] { (void)file_text(file, CA_VARIABLE, false); },
                       failure::usage, told, 0);
}

// A text with each byte changed, so that only what the code under test copied has it as it is; how
// many blocks contained it when this thread freed them: alone, or behind its user. A message that gRPC
// copied has its length before it.
static constexpr char MASK = 0x55;
static thread_local const std::string *masked_secret = nullptr;
static thread_local int freed_with_it = 0;

static void search_freed(const void *block) {
    if (masked_secret == nullptr || block == nullptr) return;
    const char *begin = static_cast<const char *>(block),
               *end = begin + malloc_usable_size(const_cast<void *>(block));
    auto same = [](char one, char masked) { return (one ^ MASK) == masked; };
    const char *hit = std::search(begin, end, masked_secret->begin(), masked_secret->end(), same);
    if (hit != end && (hit == begin || hit[-1] == ':')) ++freed_with_it;
}

TEST(Security, APasswordIsClearedBehindTheLogin) {
    etcd_members one(1);
    const std::string file = one.directory() + "/login",
                      tool = "etcdctl --endpoints=" + one.address(0);
    run("umask 077 && echo root:$(openssl rand -hex 20) >" + file + " && export ETCDCTL_API=3 && " +
        tool + " user add $(cat " + file + ") && " + tool + " auth enable");
    std::string masked(40, '\0');
    const unique_fd text(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    for (char &letter : masked) {
        ASSERT_EQ(pread(text.get(), &letter, 1, 5 + (&letter - masked.data())), 1);
        letter ^= MASK;
    }
    setting login(LOGIN_VARIABLE, file);
#ifdef KEYVIEW_SANITIZED
    ASSERT_GT(__sanitizer_install_malloc_and_free_hooks(
                  [](const volatile void *, size_t) {},
                  [](const volatile void *block) { search_freed(const_cast<void *>(block)); }),
              0);
#endif
    masked_secret = &masked;
    open_cluster(one.url());
    masked_secret = nullptr;
    EXPECT_EQ(freed_with_it, 0);
}

TEST(Security, NoSecretIsShown) {
    for (const char *url : {"etcd://user:hush@127.0.0.1:1/x", "etcd:user:hush@127.0.0.1"}) {
        std::string text;
        EXPECT_EQ(failure_of([&] { open_backend(url, open_mode::existing); }, &text),
                  failure::usage);
        EXPECT_EQ(text.find("hush"), text.npos) << text;
    }
}

}  // namespace keyview::test

#ifndef KEYVIEW_SANITIZED  // which has operators of its own
void *operator new(size_t size) {
    void *block = malloc(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}
void operator delete(void *block) noexcept {
    keyview::test::search_freed(block);
    free(block);
}
void operator delete(void *block, size_t) noexcept {
    operator delete(block);
}
#endif
