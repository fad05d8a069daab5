#include "chunk_assembler.h"

#include "link_constants.h"

#include <QTimer>

namespace qv {

ChunkAssembler::ChunkAssembler(QObject* parent) : QObject(parent), m_gapTimer(new QTimer(this))
{
    m_gapTimer->setSingleShot(true);
    m_gapTimer->setTimerType(Qt::PreciseTimer);
    m_gapTimer->setInterval(kChunkGap);
    connect(m_gapTimer, &QTimer::timeout, this, &ChunkAssembler::flush);
}

void ChunkAssembler::append(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    m_collected += bytes;
    // Whole chunks are cut from the front by an offset and removed together at the end:
    // removing each from the front moved the rest every time, quadratic in a big read.
    // A receiver may discard() from within chunkReady, so the size is checked afresh.
    qsizetype taken = 0;
    while (m_collected.size() - taken >= kMaxChunkSize) {
        const QByteArray chunk = m_collected.sliced(taken, kMaxChunkSize);
        taken += kMaxChunkSize;
        emit chunkReady(chunk);
        if (m_collected.isEmpty())
            taken = 0; // discarded meanwhile
    }
    m_collected.remove(0, taken);
    if (m_collected.isEmpty())
        m_gapTimer->stop();
    else
        m_gapTimer->start();
}

void ChunkAssembler::flush()
{
    m_gapTimer->stop();
    if (m_collected.isEmpty())
        return;
    const QByteArray chunk = m_collected;
    m_collected.clear();
    emit chunkReady(chunk);
}

void ChunkAssembler::discard()
{
    m_gapTimer->stop();
    m_collected.clear();
}

} // namespace qv
