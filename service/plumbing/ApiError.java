package dev.velmorrow.quilora;

import java.io.IOException;

/** The service answered with a status outside 200 to 299. */
final class ApiError extends IOException {
    private static final long serialVersionUID = 1L;

    final int code;

    ApiError(int code) {
        super("Сервис вернул HTTP " + code);
        this.code = code;
    }
}
