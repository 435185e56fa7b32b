#ifndef QYUVOPENGLWIDGET_H
#define QYUVOPENGLWIDGET_H

#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>

// Draws YUV 4:2:0 frames: the three planes live in three single-channel
// textures and the fragment shader turns them into RGB (BT.709, limited range)
// on one quad that covers the view. GUI thread only; the planes handed to
// uploadPlanes need to stay valid only for the duration of the call.
class QYUVOpenGLWidget : public QOpenGLWidget, protected QOpenGLFunctions
{
    Q_OBJECT
public:
    explicit QYUVOpenGLWidget(QWidget *parent = nullptr);
    ~QYUVOpenGLWidget() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    void resizeFrame(const QSize &frameSize);
    void uploadPlanes(const uchar *dataY, const uchar *dataU, const uchar *dataV,
                      int lineSizeY, int lineSizeU, int lineSizeV);

    QSize frameSize() const { return m_frameSize; }
    // Size of each chroma plane for the current frame size (halves rounded up).
    static QSize chromaSize(const QSize &frameSize);

    // How often the three textures were (re)allocated; for diagnostics and tests.
    int textureAllocations() const { return m_textureAllocations; }
    bool texturesReady() const { return m_texturesReady; }
    // False once the context or the shader program failed: nothing can be drawn.
    bool renderingAvailable() const { return m_renderingAvailable; }

signals:
    // The context or the shaders could not be set up; the text says what failed.
    void renderingFailed(const QString &reason);

protected:
    void initializeGL() override;
    // Without an OpenGL context the framework never calls initializeGL nor
    // paintGL: the first paint is where that is seen and reported.
    void paintEvent(QPaintEvent *event) override;
    void resizeGL(int width, int height) override;
    void paintGL() override;

private:
    void initTextures();
    void deInitTextures();
    void updateTexture(GLuint texture, const uchar *pixels, const QSize &size, int lineSize);
    void reportFailure(const QString &reason);

    QSize m_frameSize = QSize(-1, -1);
    bool m_needUpdate = false;
    bool m_texturesReady = false;
    bool m_functionsResolved = false;
    bool m_renderingAvailable = true;
    // OpenGL ES 2.0 without GL_EXT_unpack_subimage has no unpack row length:
    // padded planes are then uploaded one line at a time instead.
    bool m_hasUnpackRowLength = true;
    int m_textureAllocations = 0;
    QOpenGLBuffer m_vbo;
    QOpenGLShaderProgram m_shaderProgram;
    GLuint m_textures[3] = {0, 0, 0};
};

#endif // QYUVOPENGLWIDGET_H
