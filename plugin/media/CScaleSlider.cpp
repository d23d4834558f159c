/*
 * Shows the two-lens zoom factor as a horizontal slider whose value counts tenths above 1x, with a
 * child label that floats beside the handle. The constructor takes the range from stepsFor and
 * connects valueChanged to onValueChanged, which rewrites the label and moves it. resizeEvent
 * moves the label again, and paintEvent draws a center line and ticks before the stock slider
 * paints over them. Every position calculation divides by m_iMaxTimes, so the constructor needs at
 * least one step.
 */
#include "CScaleSlider.h"

#include <QLabel>
#include <QPainter>
#include <QtDebug>

#include "plugin/base/LightWeightLog.h"

CScaleSlider::CScaleSlider(QWidget* parent, int nWndNo, float fMaxTimes)
    : QSlider(Qt::Horizontal, parent), m_fMaxTimes(fMaxTimes), m_iMaxTimes(stepsFor(fMaxTimes)),
      m_nWndNo(nWndNo), m_pLabel(new QLabel(this))
{
    setWindowFlags(Qt::SubWindow | Qt::FramelessWindowHint);
    // The maximum comes from stepsFor, which truncates: a largest factor of 2.55 gives int(15.5) =
    // 15 steps.
    setRange(0, m_iMaxTimes);
    setObjectName(QStringLiteral("ScaleSlider"));
    setSingleStep(1);
    setPageStep(1);
    m_pLabel->setObjectName(QStringLiteral("ScaleLabel"));
    m_pLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_pLabel->resize(25, 20);
    connect(this, &QSlider::valueChanged, this, &CScaleSlider::onValueChanged);
    // setRange keeps the value at 0 and so emits no valueChanged, which is why the call is made
    // directly here: the label starts as "1.0" and is placed.
    onValueChanged(0);
    m_pLabel->show();
    printPluginLog(QStringLiteral("CScaleSlider m_fMaxTimes=%1 m_iMaxTimes=%2")
                       .arg(m_fMaxTimes)
                       .arg(m_iMaxTimes),
                   "CScaleSlider::CScaleSlider");
}

int CScaleSlider::stepsFor(float fMaxTimes)
{
    return static_cast<int>((fMaxTimes - 1) * 10);
}

QString CScaleSlider::labelText() const
{
    return m_pLabel->text();
}

void CScaleSlider::onValueChanged(int nValue)
{
    // A value of 7 gives (7 + 10) / 10.0 = 1.7, shown as "1.7".
    const QString strText = QString::number((nValue + 10) / 10.0, 'f', 1);
    qDebug().noquote() << "onValueChanged:strText==" << strText;
    m_pLabel->setText(strText);
    placeLabel();
}

void CScaleSlider::placeLabel()
{
    // Right of the handle in the lower half of the range, left of it in the upper half.
    const int x = value() * width() / m_iMaxTimes;
    // With 20 steps on a 200-pixel slider, value 5 gives x = 50 and the label at 55, while value
    // 15 gives x = 150 and the label at 115.
    m_pLabel->move(value() < m_iMaxTimes / 2 ? x + 5 : x - 35, 0);
}

void CScaleSlider::resizeEvent(QResizeEvent* event)
{
    QSlider::resizeEvent(event);
    placeLabel();
}

void CScaleSlider::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setPen(QPen(Qt::gray, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(0, height() / 2, width(), height() / 2);
    painter.setPen(QPen(Qt::white, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Integer spacing: a width of 205 with 20 steps gives 10, so the ticks stop at x = 200.
    const int spacing = width() / m_iMaxTimes;
    for (int i = 0; i <= m_iMaxTimes; ++i) {
        const int x = i * spacing;
        // Every tenth step is a whole factor and gets the longer tick.
        const int length = i % 10 == 0 ? 9 : 5;
        painter.drawLine(x, 0, x, length);
        painter.drawLine(x, height() - 1, x, height() - 1 - length);
    }
    painter.end();
    QSlider::paintEvent(event);
}
