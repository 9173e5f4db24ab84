package dev.velmorrow.quilora;

/** One unit of work for the service worker. */
interface Work {
    void execute() throws Exception;
}
