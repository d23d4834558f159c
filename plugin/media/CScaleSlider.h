#pragma once

#include <QSlider>

class QLabel;

// The two-lens zoom slider of a large cell. A value v stands for the device's zero-based
// factor v / 10 and is shown to the user as 1 + v / 10.
class CScaleSlider : public QSlider
{
    Q_OBJECT

public:
    // `fMaxTimes` must give at least one step: int((fMaxTimes - 1) * 10) > 0.
    CScaleSlider(QWidget* parent, int nWndNo, float fMaxTimes);

    // The slider's maximum for a largest factor; 0 or less means no slider can be made.
    static int stepsFor(float fMaxTimes);
    int GetMaxSteps() const { return m_iMaxTimes; }
    QString labelText() const;

public slots:
    void onValueChanged(int nValue);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeLabel();

    float m_fMaxTimes;
    int m_iMaxTimes;
    int m_nWndNo;
    QLabel* m_pLabel;
};
