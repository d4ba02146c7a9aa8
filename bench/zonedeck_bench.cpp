// Binary status datagrams taken in and shown per second: real UDP on
// loopback into the offscreen panel, repaints coalesced.
#include "zonedeck/form.h"

#include "ethsim.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QUdpSocket>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include "support/testpaths.h"

namespace {
namespace fs = std::filesystem;

// One iteration sends a batch of 32 datagrams and runs the event loop until the form has taken
// them all or two seconds have passed.
void BM_BinaryDatagramsShown(benchmark::State& state) {
    // The process id keeps the folders of runs at the same time apart; what an earlier run with
    // the same id left is removed.
    fs::path base = fs::temp_directory_path() / ("zonedeck_bench_" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "bin");
    fs::copy(fs::path(testpaths::sourceDir()) / "tests/zonedeck/fixture", base, fs::copy_options::recursive);
    {
        zonedeck::Options o;
        // Appending an empty component gives the path its closing slash.
        o.root = base / "";
        o.args = {"/r:Garage"};
        o.listenAddress = QHostAddress::LocalHost;
        // Port 0 lets the system choose a free port; the datagrams are sent to the one
        // form.binaryPort() reports.
        o.binaryPort = 0;
        o.textPort = 0;
        o.programFolder = testpaths::buildBin();
        o.computerName = "bench";
        zonedeck::TForm1 form(o);
        form.show();
        QUdpSocket udp;
        ethsim::EthStatus st;
        st.adrh = 0;
        st.adrl = 45;
        const int batch = 32;
        std::uint64_t sent = 0;
        for (auto _ : state) {
            for (int i = 0; i < batch; ++i) {
                // Each datagram flips one output. In a batch, outputs 0 to 7 are flipped twice (i
                // = 0 and i = 24 for output 0), outputs 8 to 23 once.
                st.outputs[i % 24] = !st.outputs[i % 24];
                // The value rises by one with each datagram and returns to 0 after 1024 datagrams,
                // which is 32 batches.
                st.adcs[0] = static_cast<std::uint16_t>((sent + i) % 1024);
                auto d = ethsim::withSum(ethsim::statusFrame(st));
                udp.writeDatagram(reinterpret_cast<const char*>(d.data()), static_cast<qint64>(d.size()),
                                  QHostAddress::LocalHost, form.binaryPort());
            }
            sent += batch;
            QElapsedTimer t;
            t.start();
            // Both counts run over the whole benchmark, not per batch. The time limit ends the
            // wait if a datagram is lost.
            while (form.datagramsTaken() < sent && t.elapsed() < 2000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        // Let the last coalesced repaint run.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The rate counts datagrams taken in, not those sent; the difference is shown as "lost".
        state.SetItemsProcessed(static_cast<int64_t>(form.datagramsTaken()));
        state.counters["lost"] = static_cast<double>(sent - form.datagramsTaken());
        state.counters["repaints"] = static_cast<double>(form.repaints());
    }
    // The inner block has ended, so the form is destroyed before its folder is deleted.
    fs::remove_all(base);
}
// Wall-clock time includes the waits for the socket, which processor time would leave out.
BENCHMARK(BM_BinaryDatagramsShown)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Qt reads the platform name when QApplication is constructed, so it must be set before; no
    // display is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
