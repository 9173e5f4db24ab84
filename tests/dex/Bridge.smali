# The service class as the native bridge expects it: five static entry operations.
.class public final Ldev/velmorrow/quilora/Bridge;
.super Ljava/lang/Object;

.method public static init(Ljava/lang/String;Ljava/lang/String;)V
    .registers 2
    return-void
.end method

.method public static action(Ljava/lang/String;Ljava/lang/String;)V
    .registers 2
    return-void
.end method

.method public static text(I)Ljava/lang/String;
    .registers 2
    const-string v0, ""
    return-object v0
.end method

.method public static takeInstall()Z
    .registers 1
    const/4 v0, 0x0
    return v0
.end method

.method public static finish(Ljava/lang/String;Ljava/lang/String;I)V
    .registers 4
    return-void
.end method
